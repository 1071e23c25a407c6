/*
 * Appends seed fields to the encoder's buffer, with each piece counted by account before append
 * writes it.
 */
#include "recurrence/on_the_fly/seed_writer.hpp"

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace trindle {

void SeedWriter::account(std::uint64_t size) {
  std::uint64_t total = 0;
  // The sum goes to a local first, so a failed addition leaves count_ as it was.
  if (!checked_add(count_, size, total)) {
    fail(ErrorKind::InvalidArgument, "on-the-fly process-seed codec: {}", "payload byte accounting overflows u64");
  }
  count_ = total;
}

void SeedWriter::append(const std::uint8_t* data, std::size_t size) {
  // The insertion may reallocate the buffer, so the data must not point into it.
  output_->insert(output_->end(), data, data + size);
}

void SeedWriter::put_bytes(std::span<const std::uint8_t> bytes) {
  account(bytes.size());
  append(bytes.data(), bytes.size());
}

void SeedWriter::put_optional_u32(std::optional<std::uint32_t> value) {
  const std::uint8_t presence = value.has_value() ? 1 : 0;
  account(1);
  append(&presence, 1);
  // An absent value ends after one byte; a present 7 takes five: 01 07 00 00 00.
  if (!value) return;
  std::uint8_t raw[4];
  store_le(raw, *value);
  account(sizeof(raw));
  append(raw, sizeof(raw));
}

void SeedWriter::put_len_prefixed_bytes(std::span<const std::uint8_t> bytes) {
  std::uint8_t length[8];
  store_le(length, static_cast<std::uint64_t>(bytes.size()));
  account(sizeof(length));
  append(length, sizeof(length));
  // An empty sequence still takes its 8 length bytes; a two-byte text takes 10.
  account(bytes.size());
  append(bytes.data(), bytes.size());
}

void SeedWriter::put_len_prefixed_bytes(std::string_view text) { put_len_prefixed_bytes(as_bytes(text)); }

}  // namespace trindle
