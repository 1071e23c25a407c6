/*
 * Encodes lists and optional values of several element types into one buffer, compares the bytes
 * of the first list, then decodes everything through one decoder until it is at its end. The reads
 * must follow the order of the writes. A second group feeds hand-written bodies to single decode
 * calls and expects Serialization errors with exact texts.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "compact/bootstrap_codec.hpp"

namespace trindle {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BootstrapCodec, VectorsRoundTripWithTheirByteForms) {
  Bytes out;
  bootstrap_encode_i32_vec(out, std::vector<std::int32_t>{-1, 0, 1, INT32_MIN});
  // Count 4, then zigzag values: -1 is 1, 0 is 0, 1 is 2. INT32_MIN becomes 4294967295, too large
  // for one byte, so marker 252 announces four little-endian bytes.
  EXPECT_EQ(out, (Bytes{4, 1, 0, 2, 252, 0xFF, 0xFF, 0xFF, 0xFF}));
  bootstrap_encode_option_string(out, std::nullopt);
  bootstrap_encode_option_string(out, std::string("hé"));
  bootstrap_encode_string_vec(out, std::vector<std::string>{"a", ""});
  bootstrap_encode_u64_vec(out, std::vector<std::uint64_t>{UINT64_MAX});
  bootstrap_encode_bool_vec(out, {true, false});
  bootstrap_encode_option_u64(out, 300);

  RecordDecoder decoder(out, kBootstrapBodyBudget);
  EXPECT_EQ(bootstrap_decode_i32_vec(decoder), (std::vector<std::int32_t>{-1, 0, 1, INT32_MIN}));
  EXPECT_EQ(bootstrap_decode_option_string(decoder), std::nullopt);
  EXPECT_EQ(bootstrap_decode_option_string(decoder), "hé");
  EXPECT_EQ(bootstrap_decode_string_vec(decoder), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(bootstrap_decode_u64_vec(decoder), std::vector<std::uint64_t>{UINT64_MAX});
  EXPECT_EQ(bootstrap_decode_bool_vec(decoder), (std::vector<bool>{true, false}));
  EXPECT_EQ(bootstrap_decode_option_u64(decoder), 300u);
  EXPECT_TRUE(decoder.at_end());
}

TEST(BootstrapCodec, RefusalsBeforeAllocation) {
  auto failure = [](Bytes bytes, auto read) -> std::string {
    RecordDecoder decoder(bytes, kBootstrapBodyBudget);
    try {
      read(decoder);
    } catch (const TrindleError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Serialization);
      return error.message();
    }
    // Reached when nothing was thrown, so a missing refusal shows as a text mismatch.
    return "ok";
  };
  // A presence byte other than 0 or 1.
  EXPECT_EQ(failure({2}, [](RecordDecoder& d) { bootstrap_decode_option_u64(d); }),
            "unexpected variant 2 of Option<u64>, expected 0 to 1");
  // 20,000,000 u64 elements claim 160,000,000 budget units before any element is read.
  Bytes huge_count = {252};
  // Little-endian 0x01312D00 is 20,000,000.
  for (const std::uint8_t b : {0x00, 0x2D, 0x31, 0x01}) huge_count.push_back(b);
  EXPECT_EQ(failure(huge_count, [](RecordDecoder& d) { bootstrap_decode_u64_vec(d); }), "decode budget exceeded");
  // 5,000,000 u32 elements fit the budget, but the body ends.
  Bytes short_body = {252, 0x40, 0x4B, 0x4C, 0x00};
  // The count takes all five bytes, so the first element finds nothing to read.
  EXPECT_EQ(failure(short_body, [](RecordDecoder& d) { bootstrap_decode_u32_vec(d); }),
            "unexpected end of input: 1 more bytes needed");
}

}  // namespace
}  // namespace trindle
