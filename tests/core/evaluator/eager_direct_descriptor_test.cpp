/*
 * Builds the fixed-layout descriptor of a compiled plane application and checks its bytes one
 * region at a time: an 8-byte tag, a 24-byte header and the SHA-256 of the application. The
 * refusal cases then pin which check comes first and that the caller's label appears in errors
 * about the bytes.
 */
#include "evaluator/eager_direct_descriptor.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "evaluator/ostrel/compile_entry.hpp"
#include "ostrel/ostrel_test_support.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::failure_of;
using test::Failure;

constexpr std::string_view kDescriptorLabel = "<prepared eager application>";

// The square sum with three inputs (the last unused) and two outputs.
std::vector<std::uint8_t> descriptor_source() {
  return compile_ostrel_plane_application(test::kSquareSumProgram, 3, 2, 1, false);
}

TEST(EagerDirectDescriptor, Bytes) {
  const std::vector<std::uint8_t> source = descriptor_source();
  const EagerDirectDescriptor descriptor = eager_direct_descriptor(source, 3, 2, kDescriptorLabel);
  EXPECT_EQ(std::string(descriptor.begin(), descriptor.begin() + 8), "KOLETD01");
  // Read as little-endian 32-bit words, these bytes are 1, 64, 3, 2, 32 and 24; the third and
  // fourth equal the input and output widths passed in.
  const std::vector<std::uint8_t> header(descriptor.begin() + 8, descriptor.begin() + 32);
  EXPECT_EQ(header, (std::vector<std::uint8_t>{0x01, 0, 0, 0, 0x40, 0, 0, 0, 0x03, 0, 0, 0,
                                               0x02, 0, 0, 0, 0x20, 0, 0, 0, 0x18, 0, 0, 0}));
  const Sha256Digest digest = sha256(source);
  EXPECT_EQ(std::memcmp(descriptor.data() + 32, digest.data(), 32), 0);
  // A second call with equal arguments must give identical bytes.
  EXPECT_EQ(eager_direct_descriptor(source, 3, 2, kDescriptorLabel), descriptor);
}

TEST(EagerDirectDescriptor, Refusals) {
  std::vector<std::uint8_t> trailing = descriptor_source();
  trailing.push_back(0);
  const std::string label(kDescriptorLabel);
  // Each call runs while this array is built. An output takes two planes, so 0x80000000 outputs
  // would need 2^32 planes, one more than u32 holds, and 3 declared outputs expect 6 planes where
  // the source stores 4.
  const std::pair<Failure, Failure> cases[] = {
      // The widths are checked before the bytes are looked at.
      {failure_of([] { eager_direct_descriptor({}, 0, 2, kDescriptorLabel); }),
       {"InvalidArgument", "eager direct-table input and output widths must be positive"}},
      {failure_of([] { eager_direct_descriptor({}, 3, 0x80000000, kDescriptorLabel); }),
       {"InvalidArgument", "eager direct-table output width overflows"}},
      {failure_of([&] { eager_direct_descriptor(trailing, 3, 2, kDescriptorLabel); }),
       {"Integrity", "OstRel plane application " + label + " has 1 unauthenticated trailing bytes"}},
      {failure_of([&] { eager_direct_descriptor(ByteSpan(trailing).first(10), 3, 2, kDescriptorLabel); }),
       {"Integrity", "OstRel plane application " + label + " is truncated before its storage-v3 header"}},
      // The same bytes for other counts break the Direct-Arena contract.
      {failure_of([] { eager_direct_descriptor(descriptor_source(), 3, 3, kDescriptorLabel); }),
       {"Integrity", "OstRel plane application " + label + " stores 4 output planes, expected 6"}},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace trindle
