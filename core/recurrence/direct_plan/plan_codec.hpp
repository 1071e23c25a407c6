// The direct-plan payload ("KOLRDAP2"), member "schedule/recurrence-direct-schedule-v2.bin" of a
// recurrence runtime container: the binary form of a DirectRecurrencePlan, its encoder into a byte
// sink and its decoder back into a constructed, validated plan.
//
// Little-endian, no alignment or padding: a 280-byte header, the 27 table counts (u64 each, 216
// bytes), then the 27 tables in plan order, and nothing after them. The first 23 tables have
// fixed-width records; the four closure-proof tables are variable-width. An optional u32 holds
// 0xFFFFFFFF when absent; an exact rational is its i128 numerator then its i128 denominator, in
// lowest terms; every digest read must not be all zero. The payload carries no checksum: the
// container's per-member SHA-256 covers it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "recurrence/direct_plan/direct_plan.hpp"

namespace trindle {

// The prefix of the codec's own failures (InvalidArgument).
inline constexpr std::string_view kDirectPlanCodecPrefix = "recurrence direct-plan codec: ";

inline constexpr std::size_t kDirectPlanHeaderSize = 280;
inline constexpr std::size_t kDirectPlanTableCount = 27;
// The table counts follow the header directly.
inline constexpr std::size_t kDirectPlanCountsSize = 8 * kDirectPlanTableCount;
// The record widths of the first 23 tables, in payload order; the last four (the closure-proof
// tables) have variable-width records.
inline constexpr std::size_t kDirectPlanFixedTableCount = 23;
inline constexpr std::array<std::uint64_t, kDirectPlanFixedTableCount> kDirectPlanRecordWidths = {
    44, 28, 32, 24, 40, 28, 16, 8, 16, 8, 44, 4, 4, 4, 32, 44, 8, 64, 12, 8, 8, 4, 64};

// Where an encoded payload goes: ordered writes, each of which takes all of its bytes or fails
// with an operating-system error.
class DirectPlanSink {
 public:
  virtual ~DirectPlanSink() = default;
  // Takes `bytes` after everything taken before; 0, or the errno value of why it could not.
  virtual int write(ByteSpan bytes) = 0;
};

// Collects the payload in memory.
class DirectPlanBufferSink final : public DirectPlanSink {
 public:
  int write(ByteSpan bytes) override;
  std::vector<std::uint8_t> bytes;
};

// Keeps only the payload's SHA-256 and length.
class DirectPlanHashingSink final : public DirectPlanSink {
 public:
  int write(ByteSpan bytes) override;
  std::uint64_t length() const noexcept { return length_; }
  // The digest of everything written; starts a fresh one.
  Sha256Digest finish_digest() { return hash_.finish(); }

 private:
  Sha256 hash_;
  std::uint64_t length_ = 0;
};

// Writes to a borrowed descriptor, retrying interrupted and partial writes; a write that accepts
// nothing reports EIO.
class DirectPlanFileSink final : public DirectPlanSink {
 public:
  explicit DirectPlanFileSink(int fd) noexcept : fd_(fd) {}
  int write(ByteSpan bytes) override;

 private:
  int fd_;
};

// The encoder's stream over a sink: a 1 MiB staging buffer, handed to the sink whenever a write
// does not fit in what is left of it, and the count of the payload bytes written. The last staged
// bytes reach the sink only through `flush`, which the caller runs once the payload is complete.
class DirectPlanStream {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  explicit DirectPlanStream(DirectPlanSink& sink) : sink_(sink) { buffer_.resize(kBufferSize); }

  // Appends `size` bytes (at most a buffer's worth). Handing a full buffer over fails with
  // Serialization "could not stream recurrence direct-plan payload: {os error}", or with the
  // codec's "payload length overflows u64" past 2^64 - 1 bytes.
  void write(const std::uint8_t* data, std::size_t size) {
    if (size > kBufferSize - used_) write_out();
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
  }
  // Hands the staged bytes to the sink: 0, or the errno value of why it could not.
  int flush();
  // The payload bytes written so far, the staged ones included.
  std::uint64_t count() const;

 private:
  // The staged bytes handed over, or the failure.
  void write_out();

  DirectPlanSink& sink_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t handed_over_ = 0;
};

// A field's label as messages show it: a text and up to two suffixes (" count", " real",
// " numerator", ...), joined only when a message needs them.
class DirectPlanLabel {
 public:
  // Implicit, so that every read takes a literal label as it stands.
  constexpr DirectPlanLabel(const char* text) noexcept : text_(text) {}
  constexpr DirectPlanLabel(std::string_view text) noexcept : text_(text) {}

  // This label followed by `suffix` (at most two suffixes).
  DirectPlanLabel with(std::string_view suffix) const noexcept;
  std::string render() const;

 private:
  std::string_view text_;
  std::string_view first_suffix_;
  std::string_view second_suffix_;
};

// The decoder's cursor over a whole payload. Every read takes an exact number of bytes at the
// position and advances it; every failure is InvalidArgument behind the codec prefix:
// "truncated {label} at byte {position}: need {n}, have {remaining}" when fewer bytes remain,
// "{label} offset overflows usize" when the position plus n overflows.
class DirectPlanReader {
 public:
  explicit DirectPlanReader(ByteSpan payload) noexcept;

  std::size_t position() const noexcept { return bytes_.position(); }
  std::size_t remaining() const noexcept { return bytes_.remaining(); }

  ByteSpan take(std::size_t n, DirectPlanLabel label) {
    if (n > bytes_.remaining()) [[unlikely]] {
      fail_short(n, label);
    }
    return bytes_.take(n, {});
  }
  std::uint16_t read_u16(DirectPlanLabel label) { return load_u16_le(take(2, label).data()); }
  std::uint32_t read_u32(DirectPlanLabel label) { return load_u32_le(take(4, label).data()); }
  std::int32_t read_i32(DirectPlanLabel label) { return load_le<std::int32_t>(take(4, label).data()); }
  std::uint64_t read_u64(DirectPlanLabel label) { return load_u64_le(take(8, label).data()); }
  // Absent for 0xFFFFFFFF.
  std::optional<std::uint32_t> read_optional_u32(DirectPlanLabel label);
  // "semantic digest must not be all zero" for 32 zero bytes.
  Sha256Digest read_digest(DirectPlanLabel label);
  // The u64 labelled "{label} count": "{label} count exceeds the u32 ID domain" above 2^32 - 1;
  // with a nonzero record width, "{label} count cannot fit in the remaining payload" when the
  // records could not fit in the bytes after the count.
  std::uint64_t read_count(DirectPlanLabel label, std::uint64_t record_width);
  // A count (record width 4, 4 or 32), then the elements, each read under the list's label.
  std::vector<std::uint32_t> read_u32_list(DirectPlanLabel label);
  std::vector<std::optional<std::uint32_t>> read_optional_u32_list(DirectPlanLabel label);
  std::vector<Sha256Digest> read_digest_list(DirectPlanLabel label);
  // "{label} numerator" and "{label} denominator"; then "exact rational denominator must be
  // positive", "exact rational numerator exceeds the symmetric dependency-free i128 domain" and
  // "{label} is not canonically reduced", in that order.
  ExactRational read_exact_rational(DirectPlanLabel label);
  // "{label} real", then "{label} imaginary".
  ExactComplexRational read_exact_complex(DirectPlanLabel label);
  // "payload contains {} trailing bytes" unless every byte was read.
  void finish();

 private:
  [[noreturn]] void fail_short(std::size_t n, DirectPlanLabel label);

  ByteReader bytes_;
};

struct DirectPlanCodec {
  // The plan of a whole payload, decoded in one forward pass, its closure-proof rows checked and
  // their completeness digest compared with the stored one ("closure proof semantic completeness
  // digest mismatch", unprefixed), constructed by DirectRecurrencePlan::from_parts (which checks the
  // stored candidate-domain certificate against the rows) and its runtime-layout digest compared
  // with the stored one ("runtime-layout digest mismatch"). The codec's own failures carry its
  // prefix; an unknown node kind, role or operation carries the plan's; the record constructors',
  // the proof checks' and construction's errors pass unchanged. Fixed-width tables are reserved
  // once, from counts bounded by the bytes left; the closure-proof tables never reserve more than
  // the bytes left allow.
  static DirectRecurrencePlan decode(ByteSpan payload);

  // Writes the payload of a complete plan into `stream` and returns the stream's count (the
  // payload's length on a fresh stream); the last bytes stay staged until the caller flushes it. A runtime-compacted plan is refused before anything
  // is written ("recurrence direct plan: runtime-compacted plan cannot be serialized without
  // closure-proof rows"); a table or list of more than 2^32 - 1 entries fails with "{label} count
  // exceeds the u32 ID domain"; the stream's write failures pass unchanged. After a failure the
  // sink holds a partial payload that must not be published.
  static std::uint64_t encode(const DirectRecurrencePlan& plan, DirectPlanStream& stream);
  // The same into `sink` through a stream of its own, flushed before it returns; a failed flush is
  // Serialization "could not stream recurrence direct-plan payload: {os error}" like any write.
  static std::uint64_t encode(const DirectRecurrencePlan& plan, DirectPlanSink& sink);
};

}  // namespace trindle
