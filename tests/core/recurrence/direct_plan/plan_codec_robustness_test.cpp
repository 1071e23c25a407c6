// Damaged and hostile direct-plan payloads: every failure is a clean TrindleError with one of the
// messages the decoder, the plan or the closure-proof routines own, and claimed counts never
// allocate beyond the bytes that are there.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/direct_plan/plan_codec.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/heap_meter.hpp"

namespace trindle {
namespace {

using HostileBytes = std::vector<std::uint8_t>;

// The header's u32 "external sources".
constexpr std::size_t kExternalSourcesOffset = 52;

// The all-flow-union plan with both certificates: every table of the payload has rows.
const HostileBytes& hostile_base_payload() {
  static const HostileBytes payload = [] {
    DirectRecurrencePlanParts parts = test::tiny_direct_plan_parts(RecurrenceStrategy::AllFlowUnion, 3);
    test::append_proof_certificates(parts);
    return test::encode_to_bytes(std::move(parts));
  }();
  return payload;
}

// The decode's TrindleError; "<none>" when it decoded, "<foreign>" for any other exception.
std::string hostile_decode_message(const HostileBytes& payload, ErrorKind& kind) {
  try {
    (void)DirectPlanCodec::decode(payload);
  } catch (const TrindleError& error) {
    kind = error.kind();
    return error.message();
  } catch (...) {
    return "<foreign>";
  }
  return "<none>";
}

// Messages of the codec and the plan carry their prefixes; the closure-proof constructors and the
// proof verification report theirs unprefixed.
bool owned_decode_message(std::string_view message) {
  constexpr std::array<std::string_view, 8> kOwners = {
      "recurrence direct-plan codec: ", "recurrence direct plan: ", "closure ", "exact-zero closure ",
      "nonzero closure ", "reflection ", "three-line ", "exact rational "};
  for (const std::string_view owner : kOwners) {
    if (message.starts_with(owner)) return true;
  }
  return false;
}

TEST(DirectPlanCodecRobustness, EveryPrefixFailsAsTruncated) {
  const HostileBytes& payload = hostile_base_payload();
  for (std::size_t length = 0; length < payload.size(); ++length) {
    const HostileBytes prefix(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
    ErrorKind kind = ErrorKind::Internal;
    const std::string message = hostile_decode_message(prefix, kind);
    ASSERT_EQ(kind, ErrorKind::InvalidArgument) << length << ": " << message;
    // A prefix ends inside a field, or leaves a count more records than bytes.
    ASSERT_TRUE(message.starts_with("recurrence direct-plan codec: truncated ") ||
                message.ends_with(" count cannot fit in the remaining payload"))
        << length << ": " << message;
  }
}

TEST(DirectPlanCodecRobustness, EverySingleByteChangeDecodesOrFailsWithAnOwnedMessage) {
  const HostileBytes& payload = hostile_base_payload();
  for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
    for (std::size_t at = 0; at < payload.size(); ++at) {
      HostileBytes changed = payload;
      changed[at] ^= flip;
      ErrorKind kind = ErrorKind::Internal;
      std::string message;
      // A changed count may claim billions of records; what decoding holds stays near the payload's size.
      const std::size_t peak = test::heap_peak_of([&] { message = hostile_decode_message(changed, kind); });
      ASSERT_LT(peak, std::size_t{1} << 20) << at << ": " << message;
      if (message == "<none>") {
        // What still decodes is what construction normalizes (an initializer flag it sets anew):
        // the plan is the original one.
        EXPECT_EQ(test::encode_to_bytes(DirectPlanCodec::decode(changed)), payload) << at;
        continue;
      }
      ASSERT_EQ(kind, ErrorKind::InvalidArgument) << at << ": " << message;
      ASSERT_TRUE(owned_decode_message(message)) << at << ": " << message;
    }
  }
}

TEST(DirectPlanCodecRobustness, ClaimedProofGroupsReserveOnlyWhatTheBytesHold) {
  // Without certificates the one 188-byte closure proof group is the payload's last record.
  HostileBytes payload = test::encode_to_bytes(test::tiny_direct_plan_parts());
  const std::size_t groups = payload.size() - 188;
  test::put_le_at(payload, test::direct_plan_count_offset(24), std::uint64_t{4294967295});
  payload.resize(groups + 200, 0x11);
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  const std::size_t peak = test::heap_peak_of([&] { message = hostile_decode_message(payload, kind); });
  EXPECT_EQ(kind, ErrorKind::InvalidArgument);
  EXPECT_EQ(message, "recurrence direct-plan codec: truncated closure proof group contribution start at byte " +
                         std::to_string(groups + 188 + 12) + ": need 8, have 0");
  EXPECT_LT(peak, std::size_t{1} << 20);
}

TEST(DirectPlanCodecRobustness, ClaimedExternalSourcesReserveOnlyWhatThePermutationsHold) {
  // Replay targets map every external source: an all-ones source count fails their check without
  // reserving scratch for four billion sources, under every strategy.
  for (const RecurrenceStrategy strategy : {RecurrenceStrategy::TopologyReplay, RecurrenceStrategy::AllFlowUnion}) {
    HostileBytes payload = test::encode_to_bytes(test::tiny_direct_plan_parts(strategy, 3));
    test::put_le_at(payload, kExternalSourcesOffset, std::uint32_t{0xFFFFFFFF});
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    const std::size_t peak = test::heap_peak_of([&] { message = hostile_decode_message(payload, kind); });
    EXPECT_EQ(kind, ErrorKind::InvalidArgument) << message;
    EXPECT_TRUE(owned_decode_message(message)) << message;
    EXPECT_LT(peak, std::size_t{1} << 20) << message;
  }
}

}  // namespace
}  // namespace trindle
