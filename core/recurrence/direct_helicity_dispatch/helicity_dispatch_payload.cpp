/*
 * Decodes the binary helicity dispatch payload into a table and writes a table back in the same
 * layout. Decoding goes through one ByteReader: the header yields the table counts, the sections
 * are read in a fixed order, leftover bytes are refused, and the finished table passes through
 * validate. Writing sends one field at a time through HelicityDispatchStream, which counts the
 * length and hashes what HelicityDispatchSink accepts into its buffer or descriptor. The reader
 * and the writer each spell out the field order, so a change to one needs the same change in the
 * other.
 */
#include "recurrence/direct_helicity_dispatch/helicity_dispatch_payload.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "recurrence/direct_helicity_dispatch/dispatch_failure.hpp"
#include "arena_plan/plan_tables.hpp"

namespace trindle {
namespace {

constexpr std::string_view kHelicityDispatchMagic = "KOLRHDS1";
constexpr std::uint32_t kHelicityDispatchVersion = 1;
// Makes a payload that ends in the middle of a field fail with the same error kind and prefix as
// the other decode failures.
constexpr TruncationReport kHelicityDispatchTruncation{ErrorKind::InvalidArgument, kHelicityDispatchPrefix, true};

// The element counts in header order, which is not the order of the sections: the support words
// and their count are placed differently. All are held as u64, though the first three are u32 in
// the payload, so that one reserve check serves every table.
struct DispatchTableCounts {
  std::uint64_t domains = 0;
  std::uint64_t split_groups = 0;
  std::uint64_t dispatches = 0;
  std::uint64_t words = 0;
  std::uint64_t group_ids = 0;
};

template <typename T>
void expect_dispatch_reserved_zero(std::string_view field, T value) {
  if (value != 0) fail_helicity_dispatch("{} must be zero, found {}", field, value);
}

// Checks a table's count against the ID domain and the bytes left, then reserves for it.
template <typename T>
void reserve_dispatch_table(std::vector<T>& table, const ByteReader& reader, std::string_view name,
                            std::uint64_t count, std::size_t element_size) {
  // Other tables refer to elements by u32 IDs or counts, so a longer table could not be addressed
  // in full.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    fail_helicity_dispatch("{} count exceeds the u32 ID domain", name);
  }
  // Dividing the bytes left avoids the overflow that count * element_size could hit with a hostile
  // u64 count. With 100 bytes left and 24-byte elements, 100 / 24 gives 4, so a count of 5 is
  // refused before any memory is reserved.
  if (count > reader.remaining() / element_size) {
    fail_helicity_dispatch("{} count cannot fit in the remaining payload", name);
  }
  table.reserve(count);
}

// Consumes exactly the 120 header bytes: 48 up to the end of the digest, 32 for the four row
// counts, 24 for six u32 counts and 16 for the last two u64 counts. The reads must stay in this
// order because the reader only moves forward.
DispatchTableCounts read_dispatch_header(ByteReader& reader, RecurrenceHelicityDispatch& out) {
  if (as_text(reader.take(8, "magic")) != kHelicityDispatchMagic) fail_helicity_dispatch("payload has the wrong magic");
  if (reader.u32("version") != kHelicityDispatchVersion) fail_helicity_dispatch("payload has an unsupported version");
  expect_dispatch_reserved_zero("header reserved", reader.u32("header reserved"));
  const ByteSpan digest = reader.take(32, "runtime-layout digest");
  // Refused here, before any table is read, since a zero digest would identify no base plan.
  if (all_zero(digest)) fail_helicity_dispatch("semantic digest must not be all zero");
  std::memcpy(out.runtime_layout_digest.data(), digest.data(), digest.size());
  out.source_row_count = reader.u64("source-row count");
  out.contribution_row_count = reader.u64("contribution-row count");
  out.finalization_row_count = reader.u64("finalization-row count");
  out.closure_row_count = reader.u64("closure-row count");
  out.amplitude_destination_count = reader.u32("amplitude-destination count");
  out.direct_executor_count = reader.u32("direct-executor count");
  out.resolved_helicity_count = reader.u32("resolved-helicity count");
  DispatchTableCounts counts;
  counts.domains = reader.u32("support-domain count");
  counts.split_groups = reader.u32("split row-group count");
  counts.dispatches = reader.u32("dispatch count");
  counts.words = reader.u64("support-word count");
  counts.group_ids = reader.u64("dispatch group-ID count");
  return counts;
}

// Reads the five tables back to back. Each reserve check runs just before its own table, when the
// reader's remaining bytes no longer include the earlier ones; the element size passed must equal
// the bytes the loop reads per element.
void read_dispatch_sections(ByteReader& reader, const DispatchTableCounts& counts, RecurrenceHelicityDispatch& out) {
  reserve_dispatch_table(out.support_domains, reader, "support domain", counts.domains, 16);
  for (std::uint64_t i = 0; i < counts.domains; ++i) {
    HelicitySupportDomain& domain = out.support_domains.emplace_back();
    domain.word_start = reader.u64("support-domain word start");
    domain.word_count = reader.u32("support-domain word count");
    // Fills the 12 bytes of fields up to the 16-byte element size. Demanding zero keeps a single
    // encoding for each table.
    expect_dispatch_reserved_zero("support-domain reserved", reader.u32("support-domain reserved"));
  }
  reserve_dispatch_table(out.support_words, reader, "support word", counts.words, 8);
  for (std::uint64_t i = 0; i < counts.words; ++i) out.support_words.push_back(reader.u64("support word"));
  reserve_dispatch_table(out.split_row_groups, reader, "split row group", counts.split_groups, 24);
  for (std::uint64_t i = 0; i < counts.split_groups; ++i) {
    SplitRowGroup& group = out.split_row_groups.emplace_back();
    group.stage = reader.u16("split row-group stage");
    // An unknown role number fails inside this call, under the direct plan's prefix instead of the
    // dispatch one.
    group.role = decode_direct_executor_role(reader.u16("split row-group role"));
    group.executor = reader.u32("split row-group executor");
    group.row_start = reader.u64("split row-group row start");
    group.row_count = reader.u32("split row-group row count");
    group.support_domain = reader.u32("split row-group support domain");
  }
  reserve_dispatch_table(out.dispatches, reader, "dispatch", counts.dispatches, 24);
  for (std::uint64_t i = 0; i < counts.dispatches; ++i) {
    ResolvedHelicityDispatch& entry = out.dispatches.emplace_back();
    entry.helicity_id = reader.u32("dispatch helicity ID");
    // This word puts group_start at offset 8 of the entry, and the trailing one brings the entry
    // to 24 bytes: 4 + 4 + 8 + 4 + 4.
    expect_dispatch_reserved_zero("dispatch leading reserved", reader.u32("dispatch leading reserved"));
    entry.group_start = reader.u64("dispatch group-ID start");
    entry.group_count = reader.u32("dispatch group-ID count");
    expect_dispatch_reserved_zero("dispatch trailing reserved", reader.u32("dispatch trailing reserved"));
  }
  reserve_dispatch_table(out.group_ids, reader, "dispatch group ID", counts.group_ids, 4);
  for (std::uint64_t i = 0; i < counts.group_ids; ++i) out.group_ids.push_back(reader.u32("dispatch group ID"));
}

// The width written is sizeof(T), so the argument's type is part of the format. That is why
// reserved words are passed as std::uint32_t{0}: a u64 zero would shift everything after it by
// four bytes.
template <typename T>
void stream_dispatch_field(HelicityDispatchStream& stream, T value) {
  std::uint8_t bytes[sizeof(T)];
  store_le(bytes, value);
  stream.write_all(ByteSpan(bytes, sizeof bytes));
}

// A table length the validated table keeps within 32 bits.
std::uint32_t dispatch_table_count(std::size_t length, std::string_view table) {
  // Guards the narrowing below: a longer table would otherwise be written with a wrapped count
  // that disagrees with its elements.
  TRINDLE_INVARIANT(length <= std::numeric_limits<std::uint32_t>::max(), table);
  return static_cast<std::uint32_t>(length);
}

}  // namespace

// Builds the table locally and gives it out only through validate, so a caller never receives one
// that merely parsed.
RecurrenceHelicityDispatch decode_helicity_dispatch_payload(ByteSpan payload) {
  ByteReader reader(payload, kHelicityDispatchTruncation);
  RecurrenceHelicityDispatch out;
  const DispatchTableCounts counts = read_dispatch_header(reader, out);
  read_dispatch_sections(reader, counts, out);
  // Checked after the last section, because the header holds no total length to compare against
  // beforehand.
  if (!reader.at_end()) fail_helicity_dispatch("payload contains {} trailing bytes", reader.remaining());
  return RecurrenceHelicityDispatch::validate(std::move(out));
}

HelicityDispatchSink::HelicityDispatchSink(int fd) : fd_(fd) { buffer_.resize(kBufferSize); }

// Loops because a write may take only part of the buffer. On an error the unwritten tail is moved
// to the front and filled_ shrinks to match, so a later flush resumes at the first byte not yet
// written.
int HelicityDispatchSink::flush() {
  std::size_t written = 0;
  int error = 0;
  while (written < filled_) {
    const ssize_t n = ::write(fd_, buffer_.data() + written, filled_ - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // Treated as an error, since repeating a write that takes nothing could loop forever.
    if (n == 0) {
      error = kWriteZero;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // What was written leaves the buffer, also when the rest could not be.
  std::memmove(buffer_.data(), buffer_.data() + written, filled_ - written);
  filled_ -= written;
  return error;
}

// Keeps the byte order by emptying the buffer before anything bypasses it. With 1,048,000 bytes
// buffered, 576 are free, so a 600-byte write first flushes and is then copied to the start of the
// buffer.
HelicityDispatchSink::Accepted HelicityDispatchSink::write(ByteSpan bytes) {
  if (bytes.size() > kBufferSize - filled_) {
    // A failed flush accepts none of the new bytes, so the caller neither hashes nor skips them.
    if (const int error = flush(); error != 0) return {0, error};
  }
  // The buffer is empty whenever this branch is taken: a span this long either found it empty or
  // has just forced a flush. A direct write therefore cannot overtake buffered bytes.
  if (bytes.size() >= kBufferSize) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) return {0, errno};
    return {static_cast<std::size_t>(n), n == 0 ? kWriteZero : 0};
  }
  std::memcpy(buffer_.data() + filled_, bytes.data(), bytes.size());
  filled_ += bytes.size();
  return {bytes.size(), 0};
}

std::string helicity_dispatch_sink_error_text(int error) {
  return error == HelicityDispatchSink::kWriteZero ? std::string("failed to write whole buffer") : os_error_text(error);
}

// Adds the whole span to the length first, then hands it over in as many parts as the sink needs.
void HelicityDispatchStream::write_all(ByteSpan bytes) {
  if (!checked_add(length_, bytes.size(), length_)) fail_helicity_dispatch("payload length overflows u64");
  while (!bytes.empty()) {
    const HelicityDispatchSink::Accepted accepted = sink_.write(bytes);
    // An interrupted write accepted nothing, so the same bytes are offered again and none is
    // hashed twice.
    if (accepted.error == EINTR) continue;
    if (accepted.error != 0) {
      fail(ErrorKind::Serialization, "could not stream recurrence helicity dispatch: {}",
           helicity_dispatch_sink_error_text(accepted.error));
    }
    // Hashes just the accepted part, before the span moves past it. After a partial write the rest
    // is hashed in later rounds, so the digest follows payload order whatever the split.
    sink_.sha().update(bytes.first(accepted.count));
    bytes = bytes.subspan(accepted.count);
  }
}

// Mirrors read_dispatch_header and read_dispatch_sections field for field, with zeros where they
// demand zeros.
void stream_helicity_dispatch_payload(HelicityDispatchStream& stream, const RecurrenceHelicityDispatch& d) {
  stream.write_all(as_bytes(kHelicityDispatchMagic));
  stream_dispatch_field(stream, kHelicityDispatchVersion);
  stream_dispatch_field(stream, std::uint32_t{0});
  stream.write_all(ByteSpan(d.runtime_layout_digest));
  stream_dispatch_field(stream, d.source_row_count);
  stream_dispatch_field(stream, d.contribution_row_count);
  stream_dispatch_field(stream, d.finalization_row_count);
  stream_dispatch_field(stream, d.closure_row_count);
  stream_dispatch_field(stream, d.amplitude_destination_count);
  stream_dispatch_field(stream, d.direct_executor_count);
  stream_dispatch_field(stream, d.resolved_helicity_count);
  stream_dispatch_field(stream, dispatch_table_count(d.support_domains.size(), "helicity dispatch support domains"));
  stream_dispatch_field(stream, dispatch_table_count(d.split_row_groups.size(), "helicity dispatch split groups"));
  stream_dispatch_field(stream, dispatch_table_count(d.dispatches.size(), "helicity dispatch entries"));
  // These two counts take eight bytes each in the header, unlike the three before them.
  stream_dispatch_field(stream, std::uint64_t{d.support_words.size()});
  stream_dispatch_field(stream, std::uint64_t{d.group_ids.size()});
  for (const HelicitySupportDomain& domain : d.support_domains) {
    stream_dispatch_field(stream, domain.word_start);
    stream_dispatch_field(stream, domain.word_count);
    stream_dispatch_field(stream, std::uint32_t{0});
  }
  // The words come directly after the domains, ahead of the split groups, as the reader expects.
  for (const std::uint64_t word : d.support_words) stream_dispatch_field(stream, word);
  for (const SplitRowGroup& group : d.split_row_groups) {
    stream_dispatch_field(stream, group.stage);
    stream_dispatch_field(stream, static_cast<std::uint16_t>(group.role));
    stream_dispatch_field(stream, group.executor);
    stream_dispatch_field(stream, group.row_start);
    stream_dispatch_field(stream, group.row_count);
    stream_dispatch_field(stream, group.support_domain);
  }
  for (const ResolvedHelicityDispatch& entry : d.dispatches) {
    stream_dispatch_field(stream, entry.helicity_id);
    stream_dispatch_field(stream, std::uint32_t{0});
    stream_dispatch_field(stream, entry.group_start);
    stream_dispatch_field(stream, entry.group_count);
    stream_dispatch_field(stream, std::uint32_t{0});
  }
  for (const std::uint32_t id : d.group_ids) stream_dispatch_field(stream, id);
}

}  // namespace trindle
