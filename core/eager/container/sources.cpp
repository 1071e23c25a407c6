/*
 * Encodes single scalars as fixed-width little-endian records and streams a container member as
 * its header followed by a body of declared length. A read drains the header first, then pulls
 * from the owned body, capped by the bytes still due. Both positions persist between calls, so a
 * member can be read in pieces of any size.
 */
#include "eager/container/sources.hpp"

namespace trindle {

void err_eager_byte_position_overflow() { fail(ErrorKind::Internal, "eager byte position exceeds u64"); }

void err_eager_section_payload_ended() {
  fail(ErrorKind::Serialization, "eager section payload ended before its declared length");
}

void encode_u32_record(const std::uint32_t& value, std::span<std::uint8_t> record) {
  TRINDLE_INVARIANT(record.size() == sizeof value, "eager u32 record width");
  store_le(record.data(), value);
}

void encode_i32_record(const std::int32_t& value, std::span<std::uint8_t> record) {
  TRINDLE_INVARIANT(record.size() == sizeof value, "eager i32 record width");
  store_le(record.data(), value);
}

void encode_u64_record(const std::uint64_t& value, std::span<std::uint8_t> record) {
  TRINDLE_INVARIANT(record.size() == sizeof value, "eager u64 record width");
  store_le(record.data(), value);
}

EagerSectionSource::EagerSectionSource(std::unique_ptr<KolvexReader> body,
                                       const std::array<std::uint8_t, kEagerSectionHeaderSize>& header,
                                       std::uint64_t body_length)
    : body_(std::move(body)), header_(header), remaining_(body_length) {
  TRINDLE_INVARIANT(body_ != nullptr, "eager section body");
}

// Returns 0 for a non-empty buffer only once header and body are both delivered. A fresh source
// with a 1000-byte body and a 100-byte buffer copies 64 header bytes and asks the body for 36.
std::size_t EagerSectionSource::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  std::size_t copied = 0;
  if (header_position_ < header_.size()) {
    copied = std::min(header_.size() - header_position_, buffer.size());
    std::memcpy(buffer.data(), header_.data() + header_position_, copied);
    header_position_ += copied;
    if (copied == buffer.size()) return copied;
  }
  if (remaining_ == 0) return copied;
  const std::size_t asked = std::min<std::uint64_t>(buffer.size() - copied, remaining_);
  const std::size_t got = body_->read(buffer.subspan(copied, asked));
  // At least one byte was asked for here, so zero can only mean that the body ran out early.
  if (got == 0) err_eager_section_payload_ended();
  TRINDLE_INVARIANT(got <= asked, "eager section body read count");
  remaining_ -= got;
  return copied + got;
}

}  // namespace trindle
