// Opening kolvex containers: a private read-only snapshot of the file, authenticated by the
// digest of the whole file and then validated completely; members are views into the snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/fd.hpp"
#include "common/sha256.hpp"
#include "kolvex/format.hpp"

namespace trindle {

struct KolvexSnapshotResult;

// A whole container file copied into anonymous private memory that is read-only once filled.
// Owns the mapping; move-only.
class KolvexSnapshot {
 public:
  KolvexSnapshot() noexcept = default;
  ~KolvexSnapshot();
  KolvexSnapshot(KolvexSnapshot&& other) noexcept;
  KolvexSnapshot& operator=(KolvexSnapshot&& other) noexcept;
  KolvexSnapshot(const KolvexSnapshot&) = delete;
  KolvexSnapshot& operator=(const KolvexSnapshot&) = delete;

  std::span<const std::uint8_t> bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(start_), length_};
  }

 private:
  friend KolvexSnapshotResult snapshot_kolvex_file(UniqueFd, const std::filesystem::path&);
  KolvexSnapshot(void* start, std::size_t length) noexcept : start_(start), length_(length) {}
  void release() noexcept;
  std::uint8_t* data() const noexcept { return static_cast<std::uint8_t*>(start_); }

  void* start_ = nullptr;
  std::size_t length_ = 0;
};

struct KolvexSnapshotResult {
  KolvexSnapshot snapshot;
  Sha256Digest sha256{};  // of every byte of the snapshot
};

// An opened container: its snapshot and the layout validated from it. Never modified after
// opening; move-only.
class KolvexContainer {
 public:
  KolvexContainer(KolvexContainer&&) noexcept = default;
  KolvexContainer& operator=(KolvexContainer&&) noexcept = default;
  KolvexContainer(const KolvexContainer&) = delete;
  KolvexContainer& operator=(const KolvexContainer&) = delete;

  const KolvexLayout& layout() const noexcept { return layout_; }
  std::span<const std::uint8_t> bytes() const noexcept { return snapshot_.bytes(); }

 private:
  friend KolvexContainer open_kolvex_container(UniqueFd, const std::filesystem::path&, const Sha256Digest&);
  KolvexContainer(KolvexSnapshot snapshot, KolvexLayout layout) noexcept
      : snapshot_(std::move(snapshot)), layout_(std::move(layout)) {}

  KolvexSnapshot snapshot_;
  KolvexLayout layout_;
};

// Copies the whole file into a snapshot and hashes it. Takes ownership of `file` and closes it in
// every case. `display_path` only appears in messages.
KolvexSnapshotResult snapshot_kolvex_file(UniqueFd file, const std::filesystem::path& display_path);

// Validates the structure of a container held in `bytes` and returns its layout; with
// `verify_member_digests`, also checks every member's SHA-256.
KolvexLayout parse_kolvex_layout(std::span<const std::uint8_t> bytes, bool verify_member_digests);

// Snapshots `file`, checks the snapshot against `expected_sha256` and validates it. Takes
// ownership of `file` and closes it before returning, whatever the outcome.
KolvexContainer open_kolvex_container(UniqueFd file, const std::filesystem::path& display_path,
                                      const Sha256Digest& expected_sha256);

// The entry of the member whose path has the same canonical form as `path`.
const KolvexIndexEntry& find_kolvex_member(const KolvexContainer& container, std::string_view path);

// The member's payload: a view into the container's snapshot, valid while the container lives.
std::span<const std::uint8_t> read_kolvex_member(const KolvexContainer& container, std::string_view path);

#ifdef TRINDLE_TEST_HOOKS
namespace kolvex_testing {
// Test seam: when set, called with the container's file after its size has been read and before
// the snapshot is filled, so a test can change the file in that window. Tests only.
using SnapshotHook = void (*)(int fd);
void set_snapshot_hook(SnapshotHook hook) noexcept;
}  // namespace kolvex_testing
#endif

}  // namespace trindle
