// The members of an eager runtime container as stored, to be changed and written again: a test
// changes a member's bytes, kind, path or section kind, adds or drops a member, then writes the
// members as a new container whose digests match its own bytes, so that the change is the only
// fault a reader meets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "eager/container/format.hpp"
#include "kolvex/reader.hpp"
#include "kolvex/writer.hpp"

namespace trindle::test {

class EagerMemberEdit {
 public:
  explicit EagerMemberEdit(const KolvexContainer& source);

  // The whole member (its 64-byte section header, then its records).
  std::string& bytes(std::string_view path);
  void set_kind(std::string_view path, KolvexMemberKind kind);
  void set_section_kind(std::string_view path, EagerSectionKind kind);
  void damage_section_magic(std::string_view path);
  void rename(std::string_view path, std::string_view new_path);
  void add(std::string_view path, KolvexMemberKind kind, std::string_view copied_from);
  void remove(std::string_view path);

  // Writes `value` little-endian at byte `offset` of record `row` of the member (after its
  // header; `record_size` bytes per record).
  template <typename Value>
  void put_field(std::string_view path, std::uint32_t record_size, std::uint64_t row, std::uint64_t offset,
                 Value value);

  // Replaces the member's records by `records` (whole records of `record_size` bytes), keeping
  // its section kind, and rewrites the header's record count and payload length.
  void set_records(std::string_view path, std::uint32_t record_size, std::string_view records);

  // Views into this edit's bytes, valid while it lives.
  std::vector<KolvexMember> members() const;

  // The members written as a container at `destination`; its layout (digests, length).
  KolvexLayout write(const std::filesystem::path& destination) const;

 private:
  struct Row {
    std::string path;
    KolvexMemberKind kind;
    std::string bytes;
  };
  Row& row(std::string_view path);
  std::vector<Row> rows_;
};

// The container written by `edit` at `destination`, opened (its own digest).
KolvexContainer write_and_open(const EagerMemberEdit& edit, const std::filesystem::path& destination);

template <typename Value>
void EagerMemberEdit::put_field(std::string_view path, std::uint32_t record_size, std::uint64_t row, std::uint64_t offset,
                                Value value) {
  std::string& member = bytes(path);
  const std::uint64_t at = kEagerSectionHeaderSize + row * record_size + offset;
  for (std::size_t i = 0; i < sizeof(Value); ++i) {
    member.at(at + i) = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i) & 0xFF);
  }
}

}  // namespace trindle::test
