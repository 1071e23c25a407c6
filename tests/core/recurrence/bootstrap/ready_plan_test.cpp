#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compact/record.hpp"
#include "compact/bootstrap_codec.hpp"
#include "recurrence/bootstrap/ready_plan.hpp"
#include "recurrence/manifest/plan_fixtures.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using ReadyBytes = std::vector<std::uint8_t>;
using test::Failure;
using test::failure_of;

// A plan of one-letter strings, small numbers and no optional member, and its bytes.
RecurrenceProcessReadyPlan minimal_ready_plan() {
  RecurrenceProcessReadyPlan plan;
  plan.runtime_schedule = {"k", 1, "s", "p", "m", 300, "h", 1, 70000, "x"};
  RecurrenceProcessBinding& binding = plan.process_binding;
  binding = {"a", "i", "c", "n", "d", "e", {}, {}, "f", 1, "g"};
  binding.remap.bijection_digest = "b";
  binding.remap.source_slots = {0};
  binding.remap.source_momentum_signs = {-1, 2};
  binding.remap.state_templates = {70000, {}};
  binding.remap.parameter_slots = {3, {{0, 1}, {1, 0}}};
  plan.runtime_container_member = {"m", 1, "h", 300};
  return plan;
}

const ReadyBytes kMinimalReadyPlan = {
    // runtime_schedule: kind, schema_version, storage_abi, path, plan_member_path,
    1, 'k', 1, 1, 's', 1, 'p', 1, 'm',
    // size_bytes 300, sha256, member_count, unpacked_size_bytes 70000, index_sha256
    0xFB, 0x2C, 0x01, 1, 'h', 1, 0xFC, 0x70, 0x11, 0x01, 0x00, 1, 'x',
    // process_binding: six strings, no support words
    1, 'a', 1, 'i', 1, 'c', 1, 'n', 1, 'd', 1, 'e', 0,
    // remap: digest, source_slots [0], momentum signs [-1, 2], five empty lists
    1, 'b', 1, 0, 2, 0x01, 0x04, 0, 0, 0, 0, 0,
    // state_templates (count 70000 as a u32), source_templates, direct_executors, parameter_slots
    0xFC, 0x70, 0x11, 0x01, 0x00, 0, 0, 0, 0, 0, 3, 2, 0, 1, 1, 0,
    // path, size_bytes, sha256
    1, 'f', 1, 1, 'g',
    // runtime_container_member
    1, 'm', 1, 1, 'h', 0xFB, 0x2C, 0x01,
    // neither optional member
    0, 0,
};

RecurrenceProcessReadyPlan decode_ready(const ReadyBytes& bytes, std::uint64_t budget = kBootstrapBodyBudget) {
  RecordDecoder decoder(bytes, budget);
  RecurrenceProcessReadyPlan plan = decode_process_ready_plan(decoder);
  EXPECT_TRUE(decoder.at_end());
  return plan;
}

Failure decode_failure(const ReadyBytes& bytes) {
  return failure_of([&] { decode_ready(bytes); });
}

Failure serialization(std::string message) { return {"Serialization", std::move(message)}; }

TEST(ReadyPlanCodec, BytesOfAMinimalPlan) {
  ReadyBytes out;
  bootstrap_encode_ready_plan(out, minimal_ready_plan());
  EXPECT_EQ(out, kMinimalReadyPlan);
  EXPECT_EQ(decode_ready(kMinimalReadyPlan), minimal_ready_plan());

  // Longer integer forms read too: size_bytes written FB 05 00 is 5.
  ReadyBytes longer = kMinimalReadyPlan;
  longer[9] = 0xFB;
  longer[10] = 0x05;
  longer[11] = 0x00;
  EXPECT_EQ(decode_ready(longer).runtime_schedule.size_bytes, 5u);
}

TEST(ReadyPlanCodec, RoundTripWithBothOptionalMembers) {
  const auto primary = read_json_document<RecurrencePlanSummary>(test::recurrence::primary_plan_json());
  const auto selector = read_json_document<RecurrencePlanSummary>(test::recurrence::selector_plan_json());
  RecurrenceProcessReadyPlan plan{primary.runtime_schedule, primary.process_binding,
                                  primary.inspection_summary.runtime_container_member,
                                  primary.inspection_summary.color_projection_certificate, selector.helicity_dispatch};
  ASSERT_TRUE(plan.color_projection_certificate && plan.helicity_dispatch);
  ReadyBytes bytes;
  bootstrap_encode_ready_plan(bytes, plan);
  // Two plans back to back: each decode stops just after its own bytes.
  bootstrap_encode_ready_plan(bytes, minimal_ready_plan());
  RecordDecoder decoder(bytes, kBootstrapBodyBudget);
  EXPECT_EQ(decode_process_ready_plan(decoder), plan);
  EXPECT_EQ(decode_process_ready_plan(decoder), minimal_ready_plan());
  EXPECT_TRUE(decoder.at_end());

  // Every shorter prefix ends inside a value.
  bytes.resize(bytes.size() - kMinimalReadyPlan.size());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const Failure failure = decode_failure(ReadyBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_TRUE(failure.message.starts_with("unexpected end of input: ")) << length << ": " << failure.message;
  }
}

TEST(ReadyPlanCodec, EachDecodeFailureWithItsDetails) {
  // The body up to the support words (container and six strings), then a count of 20,000,000.
  ReadyBytes many_words(kMinimalReadyPlan.begin(), kMinimalReadyPlan.begin() + 34);
  ASSERT_EQ(many_words.back(), 'e');
  write_varint_u64(many_words, 20'000'000);
  ReadyBytes presence = kMinimalReadyPlan;
  presence[presence.size() - 2] = 2;
  ReadyBytes dispatch_presence = kMinimalReadyPlan;
  dispatch_presence.back() = 3;
  // A certificate whose `publishable` byte is 2.
  ReadyBytes publishable(kMinimalReadyPlan.begin(), kMinimalReadyPlan.end() - 2);
  publishable.insert(publishable.end(), {1, 1, 'q', 1, 1, 'r', 2, 1, 1, 's', 0});

  const struct {
    ReadyBytes bytes;
    Failure expected;
  } cases[] = {
      {{5, 'k', 'i', 'n'}, serialization("unexpected end of input: 2 more bytes needed")},
      {{1, 'k', 0xFB, 0x05}, serialization("unexpected end of input: 1 more bytes needed")},
      {many_words, serialization("decode budget exceeded")},
      {{1, 'k', 0xFC, 1, 0, 0, 0},
       serialization("invalid integer marker 252 for a 16-bit unsigned integer: announces a 32-bit unsigned integer")},
      {{1, 'k', 0xFF}, serialization("invalid integer marker 255 for a 16-bit unsigned integer: is reserved")},
      {presence, serialization("unexpected variant 2 of Option<RecurrenceColorProjectionCertificate>, expected 0 to 1")},
      {dispatch_presence,
       serialization("unexpected variant 3 of Option<RecurrenceHelicityDispatchReference>, expected 0 to 1")},
      {{2, 'k', 0xC3}, serialization("invalid UTF-8 after 1 valid bytes (invalid sequence of 1 bytes)")},
      {publishable, serialization("invalid boolean byte 2")},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_failure(c.bytes), c.expected);

  // An element of an i32 list names signed types.
  const ReadyBytes signs = {1, 'b', 0, 1, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(failure_of([&] {
              RecordDecoder decoder(signs, kBootstrapBodyBudget);
              decode_process_remap(decoder);
            }),
            serialization("invalid integer marker 253 for a 32-bit signed integer: announces a 64-bit signed integer"));
  // A claimed change count is charged before anything is reserved.
  ReadyBytes changes = {3};
  write_varint_u64(changes, std::uint64_t{1} << 61);
  EXPECT_EQ(failure_of([&] {
              RecordDecoder decoder(changes, kBootstrapBodyBudget);
              decode_sparse_bijection(decoder);
            }),
            serialization("decode budget exceeded"));
}

}  // namespace
}  // namespace trindle
