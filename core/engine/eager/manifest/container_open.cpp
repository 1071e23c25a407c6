/*
 * Opens an eager process's runtime container and hands it back only if it agrees with both the
 * manifest's container reference and the built-in member table. Checks on the file as a whole come
 * first; one pass over the index then checks each member and gathers the paths present and the
 * byte total, which the closing checks compare. Any disagreement throws, so no partly checked
 * container is returned.
 */
#include "engine/eager/manifest/container_open.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "eager/container/format.hpp"
#include "engine/eager/manifest/execution_manifest.hpp"
#include "kolvex/verified_container.hpp"

namespace trindle {

namespace {

// The member table's row for `path` (the table is sorted by path bytes), or null.
const EagerContainerMemberSpec* find_eager_member_spec(std::span<const EagerContainerMemberSpec> members,
                                                       std::string_view path) noexcept {
  // The search yields the first row not below the path, which may be the end or a different,
  // greater path. The end test must come first, since the end cannot be dereferenced.
  const auto it = std::lower_bound(members.begin(), members.end(), path,
                                   [](const EagerContainerMemberSpec& row, std::string_view wanted) {
                                     return row.path < wanted;
                                   });
  return it != members.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

KolvexContainer open_eager_container_with_reference(UniqueFd file, const std::filesystem::path& path,
                                                    const EagerV3ExecutionManifest& manifest) {
  const EagerV3RuntimeContainer& reference = manifest.plan.runtime_container;
  check_eager_container_reference(reference);
  const Sha256Digest file_sha256 = decode_sha256_hex(reference.sha256, "eager runtime container");
  KolvexContainer container = open_verified_kolvex_container(std::move(file), path, file_sha256);

  const KolvexLayout& layout = container.layout();
  // This is the size of the container file itself; the sum of the member lengths is a separate
  // figure, compared at the end.
  if (container.bytes().size() != reference.size_bytes) {
    throw TrindleError::integrity("eager runtime KOLVEX size does not match execution manifest");
  }
  const Sha256Digest index_sha256 = decode_sha256_hex(reference.index_sha256, "eager runtime index");
  if (layout.index_sha256 != index_sha256) throw TrindleError::integrity("eager runtime KOLVEX index digest mismatch");
  if (layout.entries.size() != reference.member_count) {
    throw TrindleError::integrity("eager runtime KOLVEX member count does not match execution manifest");
  }

  const std::span<const EagerContainerMemberSpec> members = eager_container_members();
  // Runs parallel to the member table, so a repeated path is listed as present just once and
  // cannot make up for an absent one.
  std::vector<bool> seen(members.size(), false);
  std::vector<std::string_view> present;
  present.reserve(members.size());
  std::uint64_t unpacked = 0;
  for (const KolvexIndexEntry& entry : layout.entries) {
    const EagerContainerMemberSpec* row = find_eager_member_spec(members, entry.path);
    if (row == nullptr) fail(ErrorKind::Security, "unexpected eager runtime KOLVEX member path {}", quoted(entry.path));
    if (entry.kind != row->kolvex_kind) {
      fail(ErrorKind::Integrity, "eager runtime KOLVEX member {} has kind {}, expected {}", quoted(entry.path),
           kolvex_member_kind_name(entry.kind), kolvex_member_kind_name(row->kolvex_kind));
    }
    // The kind in the index and the kind in the member's own header are stated separately, so both
    // are held to the table row.
    const EagerSectionView section = parse_eager_section_header(read_kolvex_member(container, entry.path));
    if (section.kind != row->section_kind) {
      fail(ErrorKind::Integrity, "eager runtime KOLVEX member {} has section kind {}, expected {}", quoted(entry.path),
           eager_section_kind_name(section.kind), eager_section_kind_name(row->section_kind));
    }
    // A sum that wrapped round could match the declared size by chance, so overflow is an error of
    // its own.
    if (!checked_add(unpacked, entry.length, unpacked)) throw err_eager_container_unpacked_size_overflow();
    // The row points into the table, so its distance from the start is its index in the flags.
    const std::size_t at = static_cast<std::size_t>(row - members.data());
    if (!seen[at]) {
      seen[at] = true;
      present.push_back(row->path);
    }
  }

  std::array<std::string_view, kEagerRuntimeMemberCount> required{};
  // Must precede the copy, which writes one path per table row into a fixed array without a bounds
  // check.
  TRINDLE_INVARIANT(members.size() == required.size(), "eager runtime member table size");
  std::transform(members.begin(), members.end(), required.begin(),
                 [](const EagerContainerMemberSpec& row) { return row.path; });
  // With required paths a, b, c and entries a, b, b, a member count of three would match, but only
  // two paths are present, so the container fails here.
  if (present.size() != required.size() || find_missing_required_member(required, present)) {
    throw TrindleError::integrity("eager runtime KOLVEX is missing a required member");
  }
  if (unpacked != reference.unpacked_size_bytes) {
    throw TrindleError::integrity("eager runtime KOLVEX unpacked size does not match execution manifest");
  }
  return container;
}

}  // namespace trindle
