// Pull-style byte sources that stream the members of the eager runtime container into the kolvex
// writer without ever assembling a member body in memory: records are encoded one at a time into a
// small scratch buffer, scalars copied one at a time out of borrowed slices.
//
// Read errors are thrown as TrindleError, whose message the kolvex writer reports as the member's
// read failure: "eager byte position exceeds u64" (Internal; an impossible position) and "eager
// section payload ended before its declared length" (Serialization; a body shorter than declared).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "eager/container/format.hpp"
#include "kolvex/writer.hpp"

namespace trindle {

// The widest record of the container (the metadata record).
inline constexpr std::uint64_t kEagerMaxRecordWidth = 224;

[[noreturn]] void err_eager_byte_position_overflow();
[[noreturn]] void err_eager_section_payload_ended();

// The scalar encoders of flat catalogs; `record` must be exactly 4 (or 8) bytes.
void encode_u32_record(const std::uint32_t& value, std::span<std::uint8_t> record);
void encode_i32_record(const std::int32_t& value, std::span<std::uint8_t> record);
void encode_u64_record(const std::uint64_t& value, std::span<std::uint8_t> record);

// A body of fixed-width records, one per row of a borrowed table, each produced by `encode` over a
// zero-filled record buffer. A read that ends inside a record resumes there: the row is encoded
// again and the rest of its record delivered.
template <typename Row>
class EagerRecordSource final : public KolvexReader {
 public:
  using Encoder = void (*)(const Row&, std::span<std::uint8_t>);

  EagerRecordSource(std::span<const Row> rows, Encoder encode, std::uint64_t record_width)
      : rows_(rows), encode_(encode), record_width_(record_width) {
    TRINDLE_INVARIANT(encode_ != nullptr && record_width_ >= 1 && record_width_ <= kEagerMaxRecordWidth,
                      "eager record source width");
    TRINDLE_INVARIANT(checked_mul(rows_.size(), record_width_, total_length_), "eager record source length");
  }

  std::uint64_t total_length() const noexcept { return total_length_; }

  std::size_t read(std::span<std::uint8_t> buffer) override {
    std::size_t written = 0;
    while (written < buffer.size() && position_ < total_length_) {
      const std::uint64_t row = position_ / record_width_;
      const std::uint64_t offset = position_ % record_width_;
      const std::span<std::uint8_t> record(scratch_.data(), record_width_);
      std::memset(record.data(), 0, record.size());
      encode_(rows_[row], record);
      const std::size_t n = std::min<std::uint64_t>(buffer.size() - written, record_width_ - offset);
      std::memcpy(buffer.data() + written, record.data() + offset, n);
      if (!checked_add(position_, n, position_)) err_eager_byte_position_overflow();
      written += n;
    }
    return written;
  }

 private:
  std::span<const Row> rows_;
  Encoder encode_;
  std::uint64_t record_width_;
  std::uint64_t total_length_ = 0;
  std::uint64_t position_ = 0;
  std::array<std::uint8_t, kEagerMaxRecordWidth> scratch_{};
};

// A body of fixed-width little-endian scalars held in a list of borrowed slices: every element of
// every segment, in order; empty segments contribute nothing. `Element` is one of u8, u32, i32 and
// u64 (which also carries the bits of doubles).
template <typename Element>
class EagerSegmentSource final : public KolvexReader {
 public:
  using Segment = std::span<const Element>;

  explicit EagerSegmentSource(std::span<const Segment> segments) : segments_(segments) {}

  std::size_t read(std::span<std::uint8_t> buffer) override {
    std::size_t written = 0;
    while (written < buffer.size()) {
      if (scratch_position_ < scratch_length_) {
        const std::size_t n = std::min<std::size_t>(buffer.size() - written, scratch_length_ - scratch_position_);
        std::memcpy(buffer.data() + written, scratch_.data() + scratch_position_, n);
        scratch_position_ += n;
        written += n;
        continue;
      }
      if (segment_index_ == segments_.size()) break;
      if (element_index_ == segments_[segment_index_].size()) {
        do {
          ++segment_index_;
        } while (segment_index_ < segments_.size() && segments_[segment_index_].empty());
        element_index_ = 0;
        if (segment_index_ == segments_.size()) break;
      }
      // Whole elements that fit go straight into the buffer; the scratch only carries an element
      // split across two reads.
      const Segment segment = segments_[segment_index_];
      const std::size_t whole = std::min((buffer.size() - written) / sizeof(Element), segment.size() - element_index_);
      if (whole > 0) {
        store_le_run(buffer.data() + written, segment.subspan(element_index_, whole));
        element_index_ += whole;
        written += whole * sizeof(Element);
        continue;
      }
      store_le(scratch_.data(), segment[element_index_]);
      scratch_position_ = 0;
      scratch_length_ = sizeof(Element);
      ++element_index_;
    }
    return written;
  }

 private:
  static void store_le_run(std::uint8_t* out, Segment elements) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, elements.data(), elements.size_bytes());
    } else {
      for (const Element element : elements) {
        store_le(out, element);
        out += sizeof(Element);
      }
    }
  }

  std::span<const Segment> segments_;
  std::size_t segment_index_ = 0;
  std::size_t element_index_ = 0;
  std::array<std::uint8_t, 8> scratch_{};
  std::size_t scratch_position_ = 0;
  std::size_t scratch_length_ = 0;
};

// The number of elements of all segments, which must equal the `declared` count a member writer
// states; Serialization "segmented primitive count mismatch: declared {}, encoded {}" otherwise.
template <typename Element>
void check_eager_segment_count(std::uint64_t declared, std::span<const std::span<const Element>> segments) {
  std::uint64_t encoded = 0;
  for (const auto& segment : segments) {
    TRINDLE_INVARIANT(checked_add(encoded, segment.size(), encoded), "eager segment element count");
  }
  if (encoded != declared) {
    fail(ErrorKind::Serialization, "segmented primitive count mismatch: declared {}, encoded {}", declared, encoded);
  }
}

// A whole member: its 64 header bytes, then exactly `body_length` bytes of the owned body. The
// body is never asked for more; a body that ends early fails the read.
class EagerSectionSource final : public KolvexReader {
 public:
  EagerSectionSource(std::unique_ptr<KolvexReader> body,
                     const std::array<std::uint8_t, kEagerSectionHeaderSize>& header, std::uint64_t body_length);

  std::size_t read(std::span<std::uint8_t> buffer) override;

 private:
  std::unique_ptr<KolvexReader> body_;
  std::array<std::uint8_t, kEagerSectionHeaderSize> header_;
  std::size_t header_position_ = 0;
  std::uint64_t remaining_;
};

}  // namespace trindle
