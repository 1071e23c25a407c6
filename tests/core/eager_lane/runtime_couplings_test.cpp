// The packed coupling table of the eager lane: its byte layout, bit-exact round trip and refusals.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/eager/lane/runtime_couplings.hpp"
#include "engine/eager/load/record_builders.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::Outcome;

// The fields of a coupling with its constants as bit patterns, so that -0.0 and 0.0 differ.
struct CouplingTableBits {
  std::uint64_t real_bits = 0;
  std::uint64_t imag_bits = 0;
  std::uint32_t real_parameter = 0;
  std::uint32_t imaginary_parameter = 0;
  // Comparing integers makes equality exact to the bit, and vectors of rows can then be compared
  // whole.
  friend bool operator==(const CouplingTableBits&, const CouplingTableBits&) = default;
};

std::vector<CouplingTableBits> coupling_table_bits(const std::vector<EagerRuntimeCoupling>& couplings) {
  std::vector<CouplingTableBits> bits;
  for (const EagerRuntimeCoupling& c : couplings) {
    // Filled by position, so the order must follow the struct above: constants first, then
    // parameters. The stored rows use the opposite order.
    bits.push_back({std::bit_cast<std::uint64_t>(c.constant_real), std::bit_cast<std::uint64_t>(c.constant_imag),
                    c.real_parameter, c.imaginary_parameter});
  }
  return bits;
}

// The stored rows of `couplings`, written field by field whatever their values.
std::vector<std::uint8_t> coupling_table_stored(const std::vector<EagerRuntimeCoupling>& couplings) {
  // Built without the encoder, which refuses non-finite constants and so could not supply the bad
  // rows that the decoder must be tested with.
  std::vector<std::uint8_t> bytes;
  const auto put = [&](std::uint64_t value, int width) {
    // Shifting takes the lowest byte first whatever the byte order of the host: 0x01020304 at
    // width 4 becomes 04 03 02 01.
    for (int k = 0; k < width; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  };
  for (const EagerRuntimeCoupling& c : couplings) {
    put(c.real_parameter, 4);
    put(c.imaginary_parameter, 4);
    put(std::bit_cast<std::uint64_t>(c.constant_real), 8);
    put(std::bit_cast<std::uint64_t>(c.constant_imag), 8);
  }
  return bytes;
}

// The table has no header or stored row count, so no rows means no bytes, and no bytes decode to
// no rows.
TEST(EagerRuntimeCouplings, EmptyTableIsZeroBytes) {
  EXPECT_TRUE(encode_eager_runtime_couplings({}).empty());
  EXPECT_TRUE(decode_eager_runtime_couplings({}).empty());
}

// A row is two 4-byte parameters followed by two 8-byte constants, 24 bytes in all. The coupling
// lists its constants first, so the bytes are not in the order of the initializer. The missing id
// is stored as four 0xff bytes, and the sign of -0.0 is visible only in the last byte of its
// constant.
TEST(EagerRuntimeCouplings, WritesTwentyFourByteLittleEndianRows) {
  const std::vector<EagerRuntimeCoupling> couplings = {{1.0, -0.0, 7, kEagerMissingId}, {-2.5, 0.5, 0x01020304, 0}};
  const std::vector<std::uint8_t> expected = {
      0x07, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,  // parameters 7, none
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,  // 1.0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,  // -0.0
      0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00,  // parameters 0x01020304, 0
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xc0,  // -2.5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f,  // 0.5
  };
  EXPECT_EQ(encode_eager_runtime_couplings(couplings), expected);
  // Decodes the handwritten bytes instead of the encoder's output, so a layout mistake shared by
  // both directions cannot cancel out.
  EXPECT_EQ(coupling_table_bits(decode_eager_runtime_couplings(expected)), coupling_table_bits(couplings));
}

// Uses finite values that a careless conversion would alter: both zeros, subnormals that flushing
// would turn into zero, and the largest magnitudes still accepted as finite. The parameters
// include the missing id and the value just below it, 0xfffffffe, which must stay distinct.
TEST(EagerRuntimeCouplings, RoundTripKeepsEveryBit) {
  constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();
  constexpr double kLargest = std::numeric_limits<double>::max();
  const std::vector<EagerRuntimeCoupling> couplings = {
      {-0.0, 0.0, kEagerMissingId, kEagerMissingId},
      {kSubnormal, -kSubnormal, 0, kEagerMissingId},
      {-kLargest, kLargest, kEagerMissingId - 1, 3},
      {std::numeric_limits<double>::min() / 2, -0.0, 1, 1},
  };
  EXPECT_EQ(coupling_table_bits(decode_eager_runtime_couplings(encode_eager_runtime_couplings(couplings))),
            coupling_table_bits(couplings));
}

// Rows are examined in ascending order, and within a row the real part comes before the imaginary
// one. In the last case row 1 has a bad imaginary part and row 2 a bad real part; row 1 is named,
// which a pass over all real parts first would get wrong.
TEST(EagerRuntimeCouplings, RefusesNonFiniteConstantsNamingTheFirstBadRow) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  struct ConstantCase {
    std::string name;
    std::vector<EagerRuntimeCoupling> couplings;
    std::string message;
  };
  const std::vector<ConstantCase> cases = {
      {"NaN imaginary part", {{1.0, 0.0, 0, 0}, {1.0, kNaN, 0, 0}},
       "eager coupling row 1 has non-finite constant_imag"},
      {"infinite real part", {{kInfinity, 0.0, 0, 0}}, "eager coupling row 0 has non-finite constant_real"},
      {"negative NaN", {{1.0, -kNaN, 0, 0}}, "eager coupling row 0 has non-finite constant_imag"},
      {"real part checked first", {{-kInfinity, kNaN, 0, 0}}, "eager coupling row 0 has non-finite constant_real"},
      {"first bad row", {{0.0, 0.0, 0, 0}, {0.0, kNaN, 0, 0}, {kNaN, 0.0, 0, 0}},
       "eager coupling row 1 has non-finite constant_imag"},
  };
  for (const ConstantCase& c : cases) {
    // The encoder refuses the caller's values; the decoder the same values read from stored bytes.
    EXPECT_EQ(test::outcome_of([&] { encode_eager_runtime_couplings(c.couplings); }),
              test::invalid_argument(c.message))
        << c.name;
    // The message is the same in both directions; only the error kind tells a bad argument from
    // bad stored data.
    EXPECT_EQ(test::outcome_of([&] { decode_eager_runtime_couplings(coupling_table_stored(c.couplings)); }),
              test::artifact(c.message))
        << c.name;
  }
}

TEST(EagerRuntimeCouplings, RefusesATruncatedTable) {
  const EagerRuntimeCoupling coupling = {1.0, 2.0, 0, 1};
  std::vector<std::uint8_t> bytes = encode_eager_runtime_couplings({&coupling, 1});
  // One whole row plus one byte makes 25. Rounding down to whole rows would silently accept the
  // table and drop the extra byte.
  bytes.push_back(0);
  EXPECT_EQ(test::outcome_of([&] { decode_eager_runtime_couplings(bytes); }),
            test::artifact("eager coupling table has 25 bytes, not a multiple of 24"));
  // Now the only row lacks its last byte. Dividing 23 by 24 gives zero rows, so without the length
  // check this would pass for an empty table.
  bytes.resize(23);
  EXPECT_EQ(test::outcome_of([&] { decode_eager_runtime_couplings(bytes); }),
            test::artifact("eager coupling table has 23 bytes, not a multiple of 24"));
}

TEST(EagerRuntimeCouplings, SyntheticSlotErrorsAreArtifacts) {
  // These functions return the error instead of throwing it, so the outcome is built from its kind
  // and message and not caught by outcome_of.
  const auto outcome = [](const TrindleError& error) {
    return test::failure(error.kind(), error.message());
  };
  EXPECT_EQ(outcome(err_eager_synthetic_coupling_overflow()),
            test::artifact("eager synthetic coupling parameters overflow"));
  EXPECT_EQ(outcome(err_eager_synthetic_coupling_exceeds_u32()),
            test::artifact("eager synthetic coupling parameter exceeds u32"));
  EXPECT_EQ(outcome(err_eager_prepared_parameter_count_overflow()),
            test::artifact("eager prepared parameter count overflows"));
}

}  // namespace
}  // namespace trindle
