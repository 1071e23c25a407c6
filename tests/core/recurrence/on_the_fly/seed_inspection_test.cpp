/*
 * Checks the path from an encoded seed to its compact JSON identity. Seeds from the shared fixture
 * are either encoded and handed to the inspector, which decodes them and writes text, or turned
 * into an identity record directly so that members can be compared one by one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recurrence/on_the_fly/seed_codec.hpp"
#include "recurrence/on_the_fly/seed_inspection.hpp"
#include "support/outcome.hpp"
#include "support/seed_payload_fixture.hpp"

namespace trindle::seed_inspection_test {

using Bytes = std::vector<std::uint8_t>;
using namespace test;
using namespace test::seed_payload;

// The text of a digest whose 32 bytes are equal: 0x0A gives "0a" 32 times, 64 digits in lower
// case.
std::string hex_of(std::uint8_t fill) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    text += kHex[fill >> 4];
    text += kHex[fill & 15];
  }
  return text;
}

// For digests that are computed and so have no single fill byte. The high half of a byte comes
// first.
std::string hex_of(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

TEST(ProcessSeedInspection, WritesTheCompactIdentityOfTheDecodedSeed) {
  const OnTheFlyProcessSeed seed = two_gluon_inputs().assemble();
  // Both gluons have this same single state, so one text serves both sources.
  const std::string state = R"({"state_index":0,"public_helicity":-1,"prepared_mass_parameter_slot":null})";
  // Five digests are known fill bytes. The semantic digest depends on the seed's content and is
  // taken from the seed itself.
  const std::string expected =
      R"({"abi":"velmorra-on-the-fly-process-seed-identity-v1","process_digest":")" + hex_of(0x0A) +
      R"(","compiled_model_digest":")" + hex_of(0x02) + R"(","recurrence_template_catalog_digest":")" + hex_of(0x03) +
      R"(","prepared_kernel_pack_digest":")" + hex_of(0x04) + R"(","recurrence_direct_template_catalog_digest":")" +
      hex_of(0x05) + R"(","semantic_digest":")" + hex_of(seed.semantic_digest) +
      R"(","external_permutation":[1,0],"external_sources":[{"source_slot":0,"public_label":7,"is_initial":true,"states":[)" +
      state + R"(]},{"source_slot":1,"public_label":8,"is_initial":false,"states":[)" + state + "]}]}";
  EXPECT_EQ(inspect_on_the_fly_process_seed(encode_on_the_fly_process_seed(seed)), expected);
}

TEST(ProcessSeedInspection, KeepsHelicitySignsMassSlotZeroAndStateOrder) {
  const OnTheFlyProcessSeed seed = sample_inputs().assemble();
  const OnTheFlyProcessSeedIdentityV1 identity = process_seed_identity(seed);
  // Stops the test here if sources are missing, since element 1 is read below.
  ASSERT_EQ(identity.external_sources.size(), 5u);
  EXPECT_EQ(identity.external_permutation, seed.external_permutation);
  // The gap between state indices 0 and 3 must stay, as must the difference between no slot and
  // slot 0.
  const std::vector<OnTheFlyProcessSeedStateIdentityV1> expected = {{0, -1, std::nullopt}, {3, 1, 0}};
  EXPECT_EQ(identity.external_sources[1].states, expected);
  const std::string text = inspect_on_the_fly_process_seed(encode_on_the_fly_process_seed(seed));
  EXPECT_NE(text.find(R"({"state_index":3,"public_helicity":1,"prepared_mass_parameter_slot":0})"), std::string::npos)
      << text;
}

TEST(ProcessSeedInspection, FailsWithTheDecodersMessageAndNeverPartialJson) {
  Bytes payload = encode_on_the_fly_process_seed(sample_inputs().assemble());
  // One surplus byte leaves the seed itself intact, so the refusal comes at the very end of
  // decoding, when a complete seed has already been read.
  payload.push_back(0);
  EXPECT_EQ(test::outcome_of([&] { inspect_on_the_fly_process_seed(payload); }),
            test::invalid_argument("on-the-fly process-seed codec: payload contains 1 trailing bytes"));
}

TEST(ProcessSeedInspection, TheConventionChangesOnlyTheSemanticDigest) {
  ProcessSeedInputs other = two_gluon_inputs();
  // The convention is not a member of the identity, so its effect can show through a digest alone.
  other.normalization_convention = "raw-other";
  OnTheFlyProcessSeedIdentityV1 a = process_seed_identity(two_gluon_inputs().assemble());
  OnTheFlyProcessSeedIdentityV1 b = process_seed_identity(other.assemble());
  EXPECT_NE(a.semantic_digest, b.semantic_digest);
  // With the one expected difference levelled out, the comparison below covers the remaining
  // members together.
  b.semantic_digest = a.semantic_digest;
  EXPECT_EQ(a, b);
}

}  // namespace trindle::seed_inspection_test
