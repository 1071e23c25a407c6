/*
 * Copies the members of an open container into owned rows, changes them in memory and publishes
 * the rows as a new container. Each edit finds its row by path and throws when no row has it.
 * Nothing here checks that the edited members still agree with each other, so a caller can produce
 * exactly one inconsistency.
 */
#include "support/eager_member_edit.hpp"

#include <algorithm>
#include <stdexcept>

#include "common/bytes.hpp"
#include "common/sha256.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

namespace {

constexpr std::size_t kSectionKindAt = 12;  // the u16 kind of an eager section header

// `at` bounds each byte, so a member too short for the field throws std::out_of_range.
void put_bytes_le(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

}  // namespace

EagerMemberEdit::EagerMemberEdit(const KolvexContainer& source) {
  for (const KolvexIndexEntry& entry : source.layout().entries) {
    const ByteSpan member = read_kolvex_member(source, entry.path);
    // The bytes are copied, so later edits leave the source container untouched.
    rows_.push_back({entry.path, entry.kind, std::string(reinterpret_cast<const char*>(member.data()), member.size())});
  }
}

// The first row with the path wins. The reference holds only until a row is added or removed.
EagerMemberEdit::Row& EagerMemberEdit::row(std::string_view path) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.path == path; });
  if (it == rows_.end()) throw std::logic_error("no member " + std::string(path));
  return *it;
}

std::string& EagerMemberEdit::bytes(std::string_view path) { return row(path).bytes; }

void EagerMemberEdit::set_kind(std::string_view path, KolvexMemberKind kind) { row(path).kind = kind; }

void EagerMemberEdit::set_section_kind(std::string_view path, EagerSectionKind kind) {
  put_bytes_le(row(path).bytes, kSectionKindAt, static_cast<std::uint16_t>(kind), 2);
}

// Flips the lowest bit of the first byte, so a second call restores it.
void EagerMemberEdit::damage_section_magic(std::string_view path) { row(path).bytes.at(0) ^= 0x01; }

void EagerMemberEdit::rename(std::string_view path, std::string_view new_path) { row(path).path = new_path; }

void EagerMemberEdit::add(std::string_view path, KolvexMemberKind kind, std::string_view copied_from) {
  // The new row is built with its own copy of the bytes before the vector can move its rows.
  rows_.push_back({std::string(path), kind, row(copied_from).bytes});
}

void EagerMemberEdit::remove(std::string_view path) {
  const Row& r = row(path);
  // The row's address less the start of the vector's storage is its index.
  rows_.erase(rows_.begin() + (&r - rows_.data()));
}

void EagerMemberEdit::set_records(std::string_view path, std::uint32_t record_size, std::string_view records) {
  std::string& member = bytes(path);
  // The old kind must be read before the member is overwritten below.
  const EagerSectionView old = parse_eager_section_header(as_bytes(member));
  const auto header = encode_eager_section_header(
      make_eager_section_header(old.kind, record_size, records.size() / record_size));
  member.assign(reinterpret_cast<const char*>(header.data()), header.size());
  member.append(records);
}

std::vector<KolvexMember> EagerMemberEdit::members() const {
  std::vector<KolvexMember> members;
  for (const Row& r : rows_) members.emplace_back(r.path, r.kind, KolvexBytesSource{as_bytes(r.bytes)});
  return members;
}

KolvexLayout EagerMemberEdit::write(const std::filesystem::path& destination) const {
  return kolvex_publish_container(destination, members());
}

KolvexContainer write_and_open(const EagerMemberEdit& edit, const std::filesystem::path& destination) {
  edit.write(destination);
  // The file is hashed after the write, so the expected digest covers the edited bytes.
  return open_kolvex_container(open_read(destination), destination, sha256(read_file(destination)));
}

}  // namespace trindle::test
