// Two sinks for writers of compact records that must also size their output exactly: one that
// appends the encoding to a buffer and one that only adds up its length. A record's writer is
// written once as a template over the sink, so that its size function and its encoder cannot
// disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compact/record.hpp"

namespace trindle {

// Appends to a byte buffer, with the primitive writers of the record encoding.
class RecordByteSink {
 public:
  explicit RecordByteSink(std::vector<std::uint8_t>& out) noexcept : out_(out) {}

  std::vector<std::uint8_t>& buffer() noexcept { return out_; }

  void u64(std::uint64_t value) { write_varint_u64(out_, value); }
  void i32(std::int32_t value) { write_i32(out_, value); }
  void f64(double value) { write_f64(out_, value); }
  void boolean(bool value) { write_bool(out_, value); }
  // An option's presence byte, an enumeration index or a count are written as unsigned integers.
  void presence(bool present) { write_option_presence(out_, present); }
  void text(std::string_view value) { write_text(out_, value); }
  void bytes(ByteSpan value) { write_bytes(out_, value); }

 private:
  std::vector<std::uint8_t>& out_;
};

// Adds up the length the byte sink would write.
class RecordSizeSink {
 public:
  std::uint64_t total() const noexcept { return total_; }
  void add(std::uint64_t length) noexcept { total_ += length; }

  void u64(std::uint64_t value) noexcept { total_ += varint_size(value); }
  void i32(std::int32_t value) noexcept { total_ += i32_size(value); }
  void f64(double) noexcept { total_ += kF64Size; }
  void boolean(bool) noexcept { total_ += kBoolSize; }
  void presence(bool) noexcept { total_ += kPresenceSize; }
  void text(std::string_view value) noexcept { total_ += bytes_size(value.size()); }
  void bytes(ByteSpan value) noexcept { total_ += bytes_size(value.size()); }

 private:
  std::uint64_t total_ = 0;
};

// Shapes shared by record writers: an optional text, and sequences of primitives (the count,
// then the elements).
template <typename Sink>
void put_option_text(Sink& sink, const std::optional<std::string>& value) {
  sink.presence(value.has_value());
  if (value) sink.text(*value);
}

template <typename Sink>
void put_option_u64(Sink& sink, const std::optional<std::uint64_t>& value) {
  sink.presence(value.has_value());
  if (value) sink.u64(*value);
}

template <typename Sink>
void put_text_sequence(Sink& sink, std::span<const std::string> values) {
  sink.u64(values.size());
  for (const std::string& value : values) sink.text(value);
}

template <typename Sink>
void put_i32_sequence(Sink& sink, std::span<const std::int32_t> values) {
  sink.u64(values.size());
  for (const std::int32_t value : values) sink.i32(value);
}

template <typename Sink, typename Unsigned>
void put_unsigned_sequence(Sink& sink, std::span<const Unsigned> values) {
  sink.u64(values.size());
  for (const Unsigned value : values) sink.u64(value);
}

}  // namespace trindle
