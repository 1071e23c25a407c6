/*
 * Reads the arrays of an uncompressed .npz archive held in memory. The end record at the tail
 * leads to the central directory, whose entries give each member's size, offset and checksum;
 * member_bytes then finds and checks the data, and parse_npy decodes the header in front of it.
 * Sizes and offsets read from the archive are checked against the bytes present before they are
 * used, and a violation ends in corrupt. The resulting arrays own their data, so the archive need
 * not outlive them.
 */
#include "support/npz_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {
namespace npz_reader {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// Both sizes cover only the fixed part of a record, signature included; names, extra fields and
// comments come on top.
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::size_t kLocalHeaderSize = 30;
// A 32-bit field holding this value means that the real one is in the zip64 extra field.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// Does not return, which is why callers go on without an else and end_of_directory needs no return
// after its loop.
[[noreturn]] void corrupt(std::string_view what) { fail(ErrorKind::Integrity, "npz archive: {}", what); }

// The end-of-central-directory record: the last signature that leaves room for its comment.
std::size_t end_of_directory(ByteSpan archive) {
  if (archive.size() < kEndOfDirectorySize) corrupt("no end of central directory");
  // The size check above keeps this subtraction from wrapping. For an archive of 100 bytes the
  // first position tried is 78, and the scan runs down to 0. The stored comment length must reach
  // exactly to the end of the archive, which rules out most chance matches of the signature inside
  // a comment.
  for (std::size_t at = archive.size() - kEndOfDirectorySize + 1; at-- > 0;) {
    if (load_u32_le(archive.data() + at) == kEndOfDirectory &&
        at + kEndOfDirectorySize + load_u16_le(archive.data() + at + 20) == archive.size()) {
      return at;
    }
  }
  corrupt("no end of central directory");
}

struct Member {
  std::string name;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The 64-bit sizes and offset of the zip64 extra field, for the 32-bit fields that hold the marker
// (in the order size, compressed size, offset).
void read_zip64_extra(ByteSpan extra, std::uint32_t size, std::uint32_t compressed, std::uint32_t offset,
                      Member& member) {
  ByteReader fields(extra);
  while (!fields.at_end()) {
    const std::uint16_t id = fields.u16("extra field id");
    const std::uint16_t length = fields.u16("extra field length");
    // Taking the whole field moves the outer reader past it, so fields with other ids are skipped
    // by their length alone.
    ByteReader field(fields.take(length, "extra field"));
    if (id != 0x0001) continue;
    // Only values whose 32-bit field holds the marker are present, so the order of these reads
    // matters: if size and offset are marked but compressed size is not, the field holds size and
    // then offset.
    if (size == kZip64Marker) member.size = field.u64("zip64 size");
    if (compressed == kZip64Marker) member.compressed_size = field.u64("zip64 compressed size");
    if (offset == kZip64Marker) member.offset = field.u64("zip64 offset");
    return;
  }
  if (size == kZip64Marker || compressed == kZip64Marker || offset == kZip64Marker) corrupt("zip64 field missing");
}

std::vector<Member> central_directory(ByteSpan archive) {
  ByteReader end(archive.subspan(end_of_directory(archive)));
  end.skip(4 + 2 + 2, "end of central directory");
  const std::uint16_t entries_here = end.u16("entry count");
  const std::uint16_t entries = end.u16("entry count");
  end.skip(4, "directory size");
  const std::uint32_t directory = end.u32("directory offset");
  // Differing counts mean an archive split over several disks, and 0xFFFF means that the real
  // count is in a zip64 end record; neither layout is read.
  if (entries_here != entries || entries == 0xFFFF || directory == kZip64Marker) corrupt("unsupported archive layout");
  if (directory > archive.size()) corrupt("directory offset out of range");
  ByteReader reader(archive.subspan(directory));
  std::vector<Member> members;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (reader.u32("directory entry") != kDirectoryEntry) corrupt("bad directory entry signature");
    reader.skip(2 + 2, "directory entry");
    const std::uint16_t flags = reader.u16("flags");
    const std::uint16_t method = reader.u16("method");
    reader.skip(2 + 2, "directory entry");
    Member member;
    member.crc = reader.u32("crc");
    const std::uint32_t compressed = reader.u32("compressed size");
    const std::uint32_t size = reader.u32("size");
    const std::uint16_t name_length = reader.u16("name length");
    const std::uint16_t extra_length = reader.u16("extra length");
    const std::uint16_t comment_length = reader.u16("comment length");
    reader.skip(2 + 2 + 4, "directory entry");
    const std::uint32_t offset = reader.u32("local header offset");
    member.name = std::string(as_text(reader.take(name_length, "name")));
    // The 32-bit values go in first, and read_zip64_extra then overwrites just those that hold the
    // marker.
    member.compressed_size = compressed;
    member.size = size;
    member.offset = offset;
    read_zip64_extra(reader.take(extra_length, "extra"), size, compressed, offset, member);
    reader.skip(comment_length, "comment");
    // Method 0 is stored data and flag bit 0 marks encryption. Stored data can be used in place,
    // without inflating.
    if ((flags & 1) != 0 || method != 0) corrupt("only stored, unencrypted members are read");
    if (member.compressed_size != member.size) corrupt("stored member sizes differ");
    members.push_back(std::move(member));
  }
  return members;
}

ByteSpan member_bytes(ByteSpan archive, const Member& member) {
  if (member.offset > archive.size()) corrupt("local header offset out of range");
  ByteReader local(archive.subspan(static_cast<std::size_t>(member.offset)));
  if (local.u32("local header") != kLocalHeader) corrupt("bad local header signature");
  // Skips 22 bytes after the 4-byte signature, which leaves the last 4 of the 30 fixed bytes: the
  // two lengths.
  local.skip(kLocalHeaderSize - 4 - 4, "local header");
  // The lengths are read again because the local extra field may differ in length from the one in
  // the directory. The data size still comes from the directory entry.
  const std::uint16_t name_length = local.u16("name length");
  const std::uint16_t extra_length = local.u16("extra length");
  local.skip(name_length + std::size_t{extra_length}, "local name and extra");
  if (member.size > local.remaining()) corrupt("member data out of range");
  const ByteSpan data = local.take(static_cast<std::size_t>(member.size), "member data");
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes the length as a uInt, so large data is fed in pieces of 1 GiB: 2.5 GiB takes three
  // calls, each continuing the previous checksum.
  for (std::size_t at = 0; at < data.size(); at += 1u << 30) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - at, 1u << 30);
    crc = crc32(crc, data.data() + at, static_cast<uInt>(chunk));
  }
  if (crc != member.crc) corrupt("CRC-32 mismatch");
  return data;
}

// The value of `key` in the .npy header's dictionary text, up to the next top-level comma or the end.
std::string_view header_value(std::string_view header, std::string_view key) {
  // The colon must directly follow the closing quote of the key. From "{'descr': '<f8',
  // 'fortran_order': False}" the key descr gives '<f8' with its quotes still on.
  const std::string quoted = "'" + std::string(key) + "':";
  const std::size_t at = header.find(quoted);
  if (at == std::string_view::npos) corrupt("npy header lacks " + quoted);
  std::string_view rest = header.substr(at + quoted.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t end = 0;
  // A shape contains commas of its own, so it ends at its closing parenthesis, which is kept in
  // the result.
  if (!rest.empty() && rest.front() == '(') {
    end = rest.find(')');
    if (end == std::string_view::npos) corrupt("npy header has an open shape");
    ++end;
  } else {
    // npos is the largest size value, so the minimum picks whichever delimiter exists.
    end = std::min(rest.find(','), rest.find('}'));
    if (end == std::string_view::npos) corrupt("npy header value has no end");
  }
  return rest.substr(0, end);
}

std::size_t parse_size(std::string_view digits) {
  // At most 18 digits keeps the value below 10^18, so the loop cannot overflow a 64-bit size.
  if (digits.empty() || digits.size() > 18) corrupt("npy header has a bad number");
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') corrupt("npy header has a bad number");
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

NpzArray parse_npy(std::string name, ByteSpan bytes) {
  ByteReader reader(bytes);
  if (as_text(reader.take(6, "npy magic")) != "\x93NUMPY") corrupt("bad npy magic");
  const std::uint8_t major = reader.u8("npy version");
  reader.skip(1, "npy version");
  if (major < 1 || major > 3) corrupt("unsupported npy version");
  // Version 1 stores the header length in 16 bits, later versions in 32.
  const std::size_t header_length = major == 1 ? reader.u16("npy header length") : reader.u32("npy header length");
  const std::string_view header = as_text(reader.take(header_length, "npy header"));

  NpzArray array;
  array.name = std::move(name);
  const std::string_view descr = header_value(header, "descr");
  // Three characters are the two quotes and at least one between them. A structured dtype is
  // written as a list and is refused here.
  if (descr.size() < 3 || descr.front() != '\'' || descr.back() != '\'') corrupt("npy descr is not a text");
  array.dtype = std::string(descr.substr(1, descr.size() - 2));
  if (header_value(header, "fortran_order") != "False") corrupt("only C-order arrays are read");
  std::string_view shape = header_value(header, "shape");
  shape = shape.substr(1, shape.size() - 2);  // inside the parentheses
  // Starting at 1 gives "()", a scalar, one element. "(2, 3)" gives 6, and "(5,)" gives 5, as
  // nothing is left after its comma.
  std::size_t count = 1;
  while (!shape.empty()) {
    const std::size_t comma = shape.find(',');
    std::string_view dimension = shape.substr(0, comma);
    while (!dimension.empty() && dimension.front() == ' ') dimension.remove_prefix(1);
    if (!dimension.empty()) {
      array.shape.push_back(parse_size(dimension));
      if (__builtin_mul_overflow(count, array.shape.back(), &count)) corrupt("npy shape overflows");
    }
    shape = comma == std::string_view::npos ? std::string_view() : shape.substr(comma + 1);
  }
  if (array.dtype.size() < 3 || (array.dtype[0] != '<' && array.dtype[0] != '|')) corrupt("unsupported npy dtype");
  // The digits after the byte-order and kind characters are the item width, so "<f8" gives 8. With
  // shape (2, 3) exactly 48 bytes must then remain, neither fewer nor more.
  const std::size_t width = parse_size(std::string_view(array.dtype).substr(2));
  std::size_t size = 0;
  if (__builtin_mul_overflow(count, width, &size) || size != reader.remaining()) corrupt("npy data size mismatch");
  const ByteSpan data = reader.rest();
  array.data.assign(data.begin(), data.end());
  return array;
}

}  // namespace npz_reader

// Arrays come in directory order, named without the suffix. One member that is not an .npy array
// rejects the whole archive.
std::vector<NpzArray> read_npz(std::span<const std::uint8_t> archive) {
  std::vector<NpzArray> arrays;
  for (const npz_reader::Member& member : npz_reader::central_directory(archive)) {
    constexpr std::string_view kSuffix = ".npy";
    if (!member.name.ends_with(kSuffix)) npz_reader::corrupt("member is not an .npy array");
    arrays.push_back(npz_reader::parse_npy(member.name.substr(0, member.name.size() - kSuffix.size()),
                                           npz_reader::member_bytes(archive, member)));
  }
  return arrays;
}

std::vector<NpzArray> read_npz_file(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return read_npz(as_bytes(bytes));
}

}  // namespace trindle::test
