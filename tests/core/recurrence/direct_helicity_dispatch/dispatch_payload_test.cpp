/*
 * Checks the binary form of helicity dispatch tables in both directions: streaming a table to a
 * descriptor and decoding bytes back into a table. Expected bytes come from the fixture's own
 * field-by-field writer, so the stream and the decoder are compared with a second source and not
 * just with each other. The rejection tests start from the 224-byte payload of the smallest table,
 * damage a copy by edit, truncation or single-byte change, and compare the resulting error text.
 * Byte offsets in those tests are absolute positions in that one payload, so a change to the
 * smallest table or to the field order moves them.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_fixture.hpp"
#include "recurrence/direct_helicity_dispatch/helicity_dispatch_payload.hpp"
#include "support/heap_meter.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::dispatch_payload_bytes;
using test::Outcome;
using test::outcome_of;
using test::smallest_dispatch;

using DispatchBytes = std::vector<std::uint8_t>;

// Adds the prefix shared by the codec's and the table rules' messages, so the cases below spell
// out just the inner text. The unknown-role error carries a different prefix and is built without
// this helper.
Outcome payload_rejection(std::string inner) {
  return test::invalid_argument("recurrence helicity dispatch: " + std::move(inner));
}

// Drops the decoded table and keeps the outcome alone: test::ok() when decoding returns, otherwise
// the kind and message of the failure.
Outcome decoding_of(const DispatchBytes& bytes) {
  return outcome_of([&] { decode_helicity_dispatch_payload(bytes); });
}

// Callers name T explicitly because it selects the field's width: a plain literal such as 2 would
// deduce int even for a 16-bit or 64-bit field.
template <typename T>
void put_field(DispatchBytes& bytes, std::size_t offset, T value) {
  // The write goes straight into the vector's memory, so offset + sizeof(T) must not pass
  // bytes.size(); the vector is not grown here.
  store_le(bytes.data() + offset, value);
}

// Three separate accounts of one streaming run, which the tests check against each other: what
// reached the disk, what the stream counted, and what the sink hashed.
struct StreamedDispatch {
  std::string file;
  std::uint64_t length = 0;
  Sha256Digest digest{};
};

// Streams the table into a newly truncated file and collects the results. The checks are EXPECT_
// because GoogleTest's ASSERT_ macros need a function returning void. The descriptor is declared
// before the sink and the stream, so it is closed after both are destroyed.
StreamedDispatch stream_to_file(const RecurrenceHelicityDispatch& dispatch, const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid());
  HelicityDispatchSink sink(fd.get());
  HelicityDispatchStream stream(sink);
  stream_helicity_dispatch_payload(stream, dispatch);
  // The sink buffers its output, so the flush has to come before read_file; otherwise the tail of
  // the payload could be absent from the file. Zero is the success result.
  EXPECT_EQ(sink.flush(), 0);
  // Braced initializers are evaluated left to right, so the file is read and the length taken
  // before finish_digest() runs.
  return {test::read_file(path), stream.length(), sink.finish_digest()};
}

TEST(HelicityDispatchPayload, TheSmallestTableRoundTripsThroughTheStream) {
  const RecurrenceHelicityDispatch table = smallest_dispatch();
  const DispatchBytes expected = dispatch_payload_bytes(table);
  ASSERT_EQ(expected.size(), 224u);
  // Pins the fixture's own header first: the counts start at byte 92, after the magic, version,
  // reserved word, digest, four row counts and three 32-bit counts.
  EXPECT_EQ(as_text(ByteSpan(expected).first(8)), "KOLRHDS1");
  EXPECT_EQ(load_u32_le(&expected[92]), 1u);   // D
  EXPECT_EQ(load_u32_le(&expected[96]), 2u);   // S
  EXPECT_EQ(load_u32_le(&expected[100]), 1u);  // N
  EXPECT_EQ(load_u64_le(&expected[104]), 1u);  // K
  EXPECT_EQ(load_u64_le(&expected[112]), 2u);  // G

  const test::TempDir dir;
  const StreamedDispatch streamed = stream_to_file(table, dir / "recurrence-helicity-dispatch-v1.bin");
  EXPECT_EQ(streamed.file, std::string(as_text(expected)));
  // Header plus records: 120 + 16 (one domain) + 8 (one word) + 48 (two groups) + 24 (one
  // dispatch) + 8 (two group IDs) = 224.
  EXPECT_EQ(streamed.length, 120u + 16 * 1 + 8 * 1 + 24 * 2 + 24 * 1 + 4 * 2);
  // The sink hashes while it writes; the result must equal a single hash over the finished file.
  EXPECT_EQ(streamed.digest, sha256(streamed.file));
  EXPECT_EQ(decode_helicity_dispatch_payload(as_bytes(streamed.file)), table);
}

// More than the 1 MiB buffer as a payload: 60000 helicities, every one running both groups.
constexpr std::uint32_t kLargeDispatchHelicities = 60000;

RecurrenceHelicityDispatch large_dispatch() {
  // Rounds up to whole 64-bit words: (60000 + 63) / 64 = 938.
  std::vector<std::uint64_t> full((kLargeDispatchHelicities + 63) / 64, ~std::uint64_t{0});
  // The last word may set just the bits below the helicity count: 60000 % 64 = 32, so its low 32
  // bits are set. A count divisible by 64 would make this word 0, so kLargeDispatchHelicities must
  // not be such a multiple.
  full.back() = (std::uint64_t{1} << (kLargeDispatchHelicities % 64)) - 1;
  // Both groups carry the same mask, which is interned once, giving one support domain. The groups
  // tile rows 0..3 of the contribution table and 0..5 of the closure table.
  return test::dispatch_from_masks(kLargeDispatchHelicities, {{0, DirectExecutorRole::Contribution, 0, 0, 3, full},
                                                             {2, DirectExecutorRole::Closure, 1, 0, 5, full}});
}

// Covers a payload larger than the sink's buffer, where the bytes cannot all wait for the final
// flush: length, digest and content must still match the one-shot versions.
TEST(HelicityDispatchPayload, ALargeTableHashesAsOneShot) {
  const RecurrenceHelicityDispatch table = large_dispatch();
  // Confirms that the hand-built table obeys the table rules before it is streamed, so a later
  // mismatch points at the codec and not at the fixture.
  ASSERT_EQ(RecurrenceHelicityDispatch::validate(table), table);

  const test::TempDir dir;
  const StreamedDispatch streamed = stream_to_file(table, dir / "large.bin");
  // Counts in the units of the length formula. Each of the 60000 helicities lists both groups,
  // hence g = 120000; with k = 938 the payload is 1927688 bytes.
  const std::uint64_t d = 1, k = table.support_words.size(), s = 2, n = kLargeDispatchHelicities,
                      g = 2 * kLargeDispatchHelicities;
  EXPECT_EQ(streamed.length, 120 + 16 * d + 8 * k + 24 * s + 24 * n + 4 * g);
  // Guards the purpose of the test: if the table shrank or the buffer grew past it, the checks
  // below would no longer cover a payload that overflows the buffer.
  ASSERT_GT(streamed.length, HelicityDispatchSink::kBufferSize);
  EXPECT_EQ(streamed.file.size(), streamed.length);
  EXPECT_EQ(streamed.digest, sha256(streamed.file));
  EXPECT_EQ(streamed.file, std::string(as_text(dispatch_payload_bytes(table))));
  EXPECT_EQ(decode_helicity_dispatch_payload(as_bytes(streamed.file)), table);
}

// On Linux, writes to /dev/full fail with ENOSPC. The large table is needed because its payload
// overflows the buffer and forces a write during streaming; the smallest one would fit in the
// buffer, and the error would not arise inside the measured call.
TEST(HelicityDispatchPayload, AFailingSinkIsASerializationError) {
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "no /dev/full";
  HelicityDispatchSink sink(full.get());
  HelicityDispatchStream stream(sink);
  EXPECT_EQ(outcome_of([&] { stream_helicity_dispatch_payload(stream, large_dispatch()); }),
            test::failure(ErrorKind::Serialization,
                          "could not stream recurrence helicity dispatch: " + os_error_text(ENOSPC)));
}

// Each case edits a fresh copy of the valid payload and names the exact message expected. Offsets
// follow from the section starts: the domain record at 120 has its reserved word at 132, the first
// group at 144 has its role at 146, and the dispatch at 192 has reserved words at 196 and 212. The
// 2^32 counts are one past the largest 32-bit value and must be refused for their range, before
// their fit in the payload is considered. In the last case the group IDs become 0, 0, which is not
// ascending.
TEST(HelicityDispatchPayload, DecodingFailuresNameTheirField) {
  const DispatchBytes good = dispatch_payload_bytes(smallest_dispatch());
  const struct {
    const char* name;
    std::function<void(DispatchBytes&)> edit;
    Outcome expected;
  } cases[] = {
      {"empty input", [](DispatchBytes& b) { b.clear(); },
       payload_rejection("truncated magic at byte 0: need 8, have 0")},
      {"wrong magic", [](DispatchBytes& b) { b[7] = '2'; }, payload_rejection("payload has the wrong magic")},
      {"version 2", [](DispatchBytes& b) { put_field<std::uint32_t>(b, 8, 2); },
       payload_rejection("payload has an unsupported version")},
      {"header reserved 7", [](DispatchBytes& b) { put_field<std::uint32_t>(b, 12, 7); },
       payload_rejection("header reserved must be zero, found 7")},
      {"all-zero digest", [](DispatchBytes& b) { std::memset(&b[16], 0, 32); },
       payload_rejection("semantic digest must not be all zero")},
      {"support-domain reserved", [](DispatchBytes& b) { put_field<std::uint32_t>(b, 132, 1); },
       payload_rejection("support-domain reserved must be zero, found 1")},
      {"dispatch leading reserved", [](DispatchBytes& b) { put_field<std::uint32_t>(b, 196, 3); },
       payload_rejection("dispatch leading reserved must be zero, found 3")},
      {"dispatch trailing reserved", [](DispatchBytes& b) { put_field<std::uint32_t>(b, 212, 4294967295u); },
       payload_rejection("dispatch trailing reserved must be zero, found 4294967295")},
      {"support-word count 2^32", [](DispatchBytes& b) { put_field<std::uint64_t>(b, 104, std::uint64_t{1} << 32); },
       payload_rejection("support word count exceeds the u32 ID domain")},
      {"group-ID count 2^32", [](DispatchBytes& b) { put_field<std::uint64_t>(b, 112, std::uint64_t{1} << 32); },
       payload_rejection("dispatch group ID count exceeds the u32 ID domain")},
      {"1000 split groups in 100 bytes",
       [](DispatchBytes& b) {
         // At 24 bytes a group, 1000 groups need 24000 bytes, while the resize leaves exactly 100
         // after byte 144, where the groups start.
         put_field<std::uint32_t>(b, 96, 1000);
         b.resize(144 + 100);
       },
       payload_rejection("split row group count cannot fit in the remaining payload")},
      {"role 4", [](DispatchBytes& b) { put_field<std::uint16_t>(b, 146, 4); },
       test::invalid_argument("recurrence direct plan: unknown direct-executor-role discriminant 4")},
      {"one trailing byte", [](DispatchBytes& b) { b.push_back(0); },
       payload_rejection("payload contains 1 trailing bytes")},
      {"a table the rules refuse", [](DispatchBytes& b) { put_field<std::uint32_t>(b, 220, 0); },
       payload_rejection("resolved-helicity dispatch 0 has invalid or unordered group IDs")},
  };
  for (const auto& c : cases) {
    DispatchBytes bytes = good;
    c.edit(bytes);
    std::size_t heap = 0;
    Outcome outcome;
    // The copy and the edit are done before the measured call, so the 64 KiB limit applies to the
    // decoding itself.
    heap = test::heap_peak_of([&] { outcome = decoding_of(bytes); });
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_LT(heap, std::size_t{64} << 10) << c.name;  // a forged count reserves nothing
  }
}

// The header fields in order: name, offset, width.
struct DispatchHeaderField {
  std::string_view name;
  std::size_t offset;
  std::size_t width;
};
// The fields are contiguous: each offset is the previous offset plus its width, and the last one
// ends at 112 + 8 = 120, the header size. EveryPrefixFails relies on this order to find the first
// field that is cut.
constexpr DispatchHeaderField kDispatchHeaderFields[] = {
    {"magic", 0, 8},
    {"version", 8, 4},
    {"header reserved", 12, 4},
    {"runtime-layout digest", 16, 32},
    {"source-row count", 48, 8},
    {"contribution-row count", 56, 8},
    {"finalization-row count", 64, 8},
    {"closure-row count", 72, 8},
    {"amplitude-destination count", 80, 4},
    {"direct-executor count", 84, 4},
    {"resolved-helicity count", 88, 4},
    {"support-domain count", 92, 4},
    {"split row-group count", 96, 4},
    {"dispatch count", 100, 4},
    {"support-word count", 104, 8},
    {"dispatch group-ID count", 112, 8},
};

// Cuts the valid payload at each length from 0 to 223. Inside the header the error names the field
// that is cut; past it, the error names the table whose declared count no longer fits.
TEST(HelicityDispatchPayload, EveryPrefixFails) {
  const DispatchBytes good = dispatch_payload_bytes(smallest_dispatch());
  // Where each section of the smallest table starts, with its table name.
  const std::pair<std::size_t, std::string_view> sections[] = {
      {120, "support domain"}, {136, "support word"}, {144, "split row group"}, {192, "dispatch"},
      {216, "dispatch group ID"}};
  for (std::size_t length = 0; length < good.size(); ++length) {
    const DispatchBytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    std::string expected;
    if (length < kHelicityDispatchHeaderSize) {
      for (const DispatchHeaderField& field : kDispatchHeaderFields) {
        // The first field ending beyond the cut is the one reported. Length 50 gives "truncated
        // source-row count at byte 48: need 8, have 2". Earlier fields end at or before the cut,
        // so length - field.offset cannot wrap below zero.
        if (length < field.offset + field.width) {
          expected = fmt::format("truncated {} at byte {}: need {}, have {}", field.name, field.offset, field.width,
                                 length - field.offset);
          break;
        }
      }
    } else {
      std::string_view table;
      for (const auto& [start, name] : sections) {
        // The last section starting at or before the cut wins. At length 136 the domain record is
        // complete, and the support words, with 0 of their 8 bytes left, are reported.
        if (length >= start) table = name;
      }
      expected = fmt::format("{} count cannot fit in the remaining payload", table);
    }
    EXPECT_EQ(decoding_of(prefix), payload_rejection(expected)) << length;
  }
}

// Whether `message` is `pattern` with each "{}" replaced by some text.
bool fills_pattern(std::string_view message, std::string_view pattern) {
  // Without a hole the message has to equal the pattern exactly.
  std::size_t hole = pattern.find("{}");
  if (hole == std::string_view::npos) return message == pattern;
  if (!message.starts_with(pattern.substr(0, hole))) return false;
  // Holds the position in message where the text of the current hole begins.
  std::size_t at = hole;
  pattern.remove_prefix(hole + 2);
  // Matches the literal text between two holes at its earliest position. For "truncated magic at
  // byte 0: need 8, have 0" the first hole starts at 10, " at byte " is found at 15, and the next
  // hole starts at 24.
  while ((hole = pattern.find("{}")) != std::string_view::npos) {
    // Searching from at + 1 makes a hole take at least one character.
    const std::size_t found = message.find(pattern.substr(0, hole), at + 1);
    if (found == std::string_view::npos) return false;
    at = found + hole;
    pattern.remove_prefix(hole + 2);
  }
  // What remains is the text after the last hole. The size check keeps that hole nonempty and
  // stops the tail from overlapping text already matched.
  return message.size() >= at + 1 + pattern.size() && message.ends_with(pattern);
}

// Tries the 255 other values at each of the 224 positions, 57120 payloads in total. A change may
// still decode, but a failure must be an InvalidArgument whose text fits one of the listed
// patterns, so a new or reworded decoder message has to be entered here too.
TEST(HelicityDispatchPayload, EverySingleByteChangeDecodesOrFailsWithAKnownMessage) {
  static constexpr std::string_view kDispatchMessages[] = {
      // The codec.
      "payload has the wrong magic", "payload has an unsupported version", "{} must be zero, found {}",
      "semantic digest must not be all zero", "truncated {} at byte {}: need {}, have {}", "{} offset overflows usize",
      "{} count exceeds the u32 ID domain", "{} count cannot fit in the remaining payload",
      "payload contains {} trailing bytes",
      // The table's rules.
      "dispatch requires nonempty source, contribution, closure, destination, executor, helicity, support-domain, "
      "and row-group tables",
      "dispatch descriptor table does not cover every resolved helicity", "support-domain ID is out of bounds",
      "support-domain word range overflows usize", "support-domain word range is out of bounds",
      "support domain {} does not continue the packed word table",
      "support domain {} is not a canonical compact helicity mask",
      "support domain {} sets bits outside the resolved-helicity axis",
      "support domain {} duplicates an earlier interned mask", "support-domain word partition overflows u64",
      "support domains do not partition the support-word table", "split row group {} is empty",
      "static source groups must not appear in helicity dispatch",
      "split row group {} has a missing non-contribution executor", "split row group {} executor is out of bounds",
      "split row group {} support domain is out of bounds", "split row groups are not in canonical schedule order",
      "split row group {} does not continue its role's row table", "split row-group range overflows u64",
      "split row groups do not partition every non-source base-plan row",
      "resolved-helicity dispatch {} is not canonical", "dispatch group-ID range overflows usize",
      "dispatch group-ID range is out of bounds", "resolved-helicity dispatch {} has invalid or unordered group IDs",
      "resolved-helicity dispatches do not partition the group-ID table", "support mask exceeds the helicity axis",
      "resolved-helicity dispatch {} disagrees with support masks at group {}",
      "resolved-helicity dispatch contains groups absent from its support masks"};
  const DispatchBytes good = dispatch_payload_bytes(smallest_dispatch());
  std::size_t decoded = 0;
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned value = 0; value < 256; ++value) {
      // The unchanged value would decode as the good table and inflate the count checked at the
      // end.
      if (value == good[at]) continue;
      DispatchBytes bytes = good;
      bytes[at] = static_cast<std::uint8_t>(value);
      const Outcome outcome = decoding_of(bytes);
      if (outcome == test::ok()) {
        ++decoded;
        continue;
      }
      ASSERT_EQ(outcome.kind, "InvalidArgument") << at << " " << value << ": " << outcome.message;
      std::string_view message = outcome.message;
      bool known = false;
      // The prefix selects which patterns apply. A message with neither prefix leaves known false
      // and fails the assertion below.
      if (message.starts_with("recurrence direct plan: ")) {
        known = fills_pattern(message, "recurrence direct plan: unknown direct-executor-role discriminant {}");
      } else if (message.starts_with("recurrence helicity dispatch: ")) {
        message.remove_prefix(std::string_view("recurrence helicity dispatch: ").size());
        for (const std::string_view pattern : kDispatchMessages) known = known || fills_pattern(message, pattern);
      }
      ASSERT_TRUE(known) << at << " " << value << ": " << outcome.message;
    }
  }
  // Some changes keep a valid table: the digest's bytes, counts the rules do not tie down.
  EXPECT_GT(decoded, 31u * 255);
}

}  // namespace
}  // namespace trindle
