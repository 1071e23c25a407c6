// Evaluator payload reads: turning a payload path that an evaluator manifest gives, relative to an
// evaluator payload root, into the place its bytes live (a member of the evaluator payload
// container, a declared evaluator-state file, or, for a root without a declared payload table, a
// plain file), reading it, naming it in messages, and loading native evaluator libraries once per
// opened artifact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "artifact/manifest.hpp"
#include "artifact/payloads.hpp"
#include "native/native_library.hpp"
#include "kolvex/format.hpp"

namespace trindle {

class KolvexContainer;

// ---------------------------------------------------------------------------------------------
// Locations and bytes.

// A plain file, for a root that carries no declared payload table. Build time only: its bytes are
// not authenticated, so it never serves a native library.
struct UnverifiedFile {
  std::filesystem::path path;           // the artifact root joined with the artifact-relative path
  std::filesystem::path artifact_root;  // the canonical root the file must stay inside
};

// A declared evaluator-state payload file, read through the verified read.
struct DeclaredFile {
  std::filesystem::path artifact_root;
  Payload payload;
};

// A member of the evaluator payload container; keeps the container alive.
struct PackedMember {
  std::string member_path;
  std::shared_ptr<const KolvexContainer> container;
};

using EvaluatorPayloadLocation = std::variant<UnverifiedFile, DeclaredFile, PackedMember>;

// The bytes of a payload: owned (read from a file) or borrowed from the container's snapshot, in
// which case the container is kept alive with them.
class EvaluatorPayloadBytes {
 public:
  explicit EvaluatorPayloadBytes(std::vector<std::uint8_t> owned) noexcept : owned_(std::move(owned)) {}
  EvaluatorPayloadBytes(std::shared_ptr<const KolvexContainer> container, std::span<const std::uint8_t> view) noexcept
      : container_(std::move(container)), view_(view) {}

  std::span<const std::uint8_t> bytes() const noexcept {
    return container_ ? view_ : std::span<const std::uint8_t>(owned_);
  }
  bool borrowed() const noexcept { return container_ != nullptr; }

 private:
  std::vector<std::uint8_t> owned_;
  std::shared_ptr<const KolvexContainer> container_;
  std::span<const std::uint8_t> view_;
};

// ---------------------------------------------------------------------------------------------
// The native library cache.

// The native evaluator libraries of one opened artifact, by artifact-relative path (byte for
// byte), shared by every payload root of that artifact. Entries are only added; each keeps its
// library loaded until the cache goes away. The lock is held only to look up and to insert; a
// holder that leaves the locked region by an exception poisons the cache for good.
class NativeLibraryCache {
 public:
  NativeLibraryCache() = default;
  NativeLibraryCache(const NativeLibraryCache&) = delete;
  NativeLibraryCache& operator=(const NativeLibraryCache&) = delete;

  // The library cached under `key`, or null. Evaluation "native evaluator library cache is
  // poisoned" once poisoned.
  std::shared_ptr<const PinnedNativeLibrary> find(std::string_view key);

  // Stores `library` under `key` unless an entry is already there, and returns the entry now in
  // the cache (the first insert wins). Fails as `find` once poisoned.
  std::shared_ptr<const PinnedNativeLibrary> insert(const std::string& key,
                                                    std::shared_ptr<const PinnedNativeLibrary> library);

  bool poisoned() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const PinnedNativeLibrary>, std::less<>> entries_;
  bool poisoned_ = false;
};

// ---------------------------------------------------------------------------------------------
// Operations. `path` is a payload path as an evaluator manifest writes it, relative to the root's
// payload root.

// The payload's artifact-relative path: Security "evaluator payload path {} is not a confined
// relative path", "evaluator payload path escapes the artifact root" or "evaluator payload path is
// not valid UTF-8".
std::string resolve_payload_file_path(const EvaluatorPayloadRoot& root, std::string_view path);

// Where the payload lives: a container member when the container has it (a failed lookup is not
// an error), else, with a declared payload table, the declared evaluator-state file (Security
// "evaluator payload {} is not declared by the verified artifact" or "evaluator payload {} has
// role {}, expected evaluator-state"), else the plain file.
EvaluatorPayloadLocation resolve_evaluator_state_payload(const EvaluatorPayloadRoot& root, std::string_view path);

// The file path as text, or "evaluators.kolvex:" and the member path.
std::string evaluator_payload_display_name(const EvaluatorPayloadLocation& location);

// The payload's bytes: a plain file read whole (Artifact "could not read evaluator payload {}:
// {}"), a declared file through `read_verified_payload`, or a member borrowed from the container.
EvaluatorPayloadBytes read_evaluator_payload(const EvaluatorPayloadLocation& location);

// A container member of the `expected` kind, borrowed. Compatibility "typed evaluator payload {}
// requires evaluators.kolvex storage" without a container; Integrity "evaluator payload {} has
// kolvex member kind {}, expected {}".
EvaluatorPayloadBytes read_typed_evaluator_payload(const EvaluatorPayloadRoot& root, std::string_view path,
                                                   KolvexMemberKind expected);

// The artifact's one loaded copy of a native evaluator library payload, loaded on first request
// from bytes that matched the payload's declared digest. Refused: a container member
// (Compatibility "native evaluator library {} cannot be loaded from kolvex storage") and a plain
// file (Security "native library {} is not a declared evaluator-state payload"). Nothing is cached
// for a request that fails.
std::shared_ptr<const PinnedNativeLibrary> load_native_evaluator_library(const EvaluatorPayloadRoot& root,
                                                                         std::string_view path);

// The address of an exported Direct-Arena symbol of a loaded library, never null; Evaluation
// "could not load native Direct-Arena symbol {symbol} from {display_name}: {loader failure text}"
// otherwise (see `lookup_native_symbol`).
void* load_native_direct_arena_symbol(void* handle, std::string_view display_name, std::string_view symbol);

#ifdef TRINDLE_TEST_HOOKS
namespace evaluator_payload_testing {
// Test seam: when set, `load_native_evaluator_library` calls it with `Loaded` once it has loaded a
// library, before taking the cache lock to insert it, and with `Inserting` while holding that lock.
enum class CacheStage { Loaded, Inserting };
using CacheHook = void (*)(CacheStage stage);
void set_cache_hook(CacheHook hook) noexcept;
// Test seam: when set, the read of an `UnverifiedFile` calls it before it opens the file, so a
// test can swap the file or a directory on its path in that window.
using OpenHook = void (*)();
void set_open_hook(OpenHook hook) noexcept;
}  // namespace evaluator_payload_testing
#endif

}  // namespace trindle
