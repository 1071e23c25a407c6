/*
 * Finds, reads and loads evaluator payloads. A requested path is first turned into text relative
 * to the artifact root, then resolved to a container member, a declared file or an unverified
 * file, and the reader picks its method by that kind. Native libraries go one step further: they
 * are loaded from declared payload bytes and shared through a cache keyed by the same relative
 * text. The cache's map and its poison flag are guarded by one mutex, which is not held while a
 * library is read and loaded.
 */
#include "artifact/evaluator_payloads.hpp"

#include <atomic>
#include <cerrno>
#include <exception>
#include <utility>

#include <sys/stat.h>

#include <fmt/core.h>

#include "artifact/artifact_path.hpp"
#include "common/error.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"
#include "kolvex/reader.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kContainerDisplayName = "evaluators.kolvex";

#ifdef TRINDLE_TEST_HOOKS
std::atomic<evaluator_payload_testing::CacheHook> g_cache_hook{nullptr};
std::atomic<evaluator_payload_testing::OpenHook> g_open_hook{nullptr};
// The hook is loaded once into a local, so the pointer tested is the pointer called even if
// another thread resets it in between.
#define TRINDLE_CACHE_HOOK(stage) \
  if (const auto hook = g_cache_hook.load()) hook(evaluator_payload_testing::CacheStage::stage)
#define TRINDLE_OPEN_HOOK() \
  if (const auto hook = g_open_hook.load()) hook()
#else
#define TRINDLE_CACHE_HOOK(stage) static_cast<void>(0)
#define TRINDLE_OPEN_HOOK() static_cast<void>(0)
#endif

// Poisons the cache when the locked region it guards is left by an exception. Declared after the
// lock, so the flag is set while the lock is still held.
class PoisonOnUnwind {
 public:
  // Remembers how many exceptions are in flight at entry. If one was already unwinding, the count
  // is 1 both here and at a normal exit, and the cache is not poisoned; a throw inside the region
  // raises it to 2.
  explicit PoisonOnUnwind(bool& poisoned) noexcept : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  bool& poisoned_;
  int exceptions_;
};

[[noreturn]] void fail_poisoned() { throw TrindleError::evaluation("native evaluator library cache is poisoned"); }

// A plain file under the artifact root: opened from the root's descriptor one directory at a time
// and through no link, so that what is read is what the walk passed whatever is renamed meanwhile;
// never left waiting on a FIFO, and a regular file once opened.
std::vector<std::uint8_t> read_plain_file(const UnverifiedFile& file) {
  const fs::path& path = file.path;
  const auto failed = [&](std::string_view reason) {
    fail(ErrorKind::Artifact, "could not read evaluator payload {}: {}", display_path(path), reason);
  };
  // Checked before the path reaches a system call, where the name would end at the NUL.
  if (path.native().find('\0') != std::string::npos) failed("path contains a NUL byte");
  TRINDLE_OPEN_HOOK();
  PathWalk opened = open_no_follow_beneath(file.artifact_root, path);
  if (!opened.file) {
    // EXDEV marks a path that leaves the root and ELOOP a symbolic link; both become Security
    // errors, while other failures stay Artifact errors.
    if (opened.error == EXDEV) {
      fail(ErrorKind::Security, "evaluator payload {} escapes the artifact root", display_path(path));
    }
    if (opened.error == ELOOP) fail_symlinked_path(path, opened.reached);
    failed(os_error_text(opened.error));
  }
  struct stat info {};
  // Inspects the open descriptor, not the path, so the type test applies to the very file that is
  // read below.
  if (::fstat(opened.file.get(), &info) != 0) failed(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) {
    fail(ErrorKind::Security, "evaluator payload {} is not a regular file", display_path(path));
  }
  std::vector<std::uint8_t> bytes;
  if (auto error = read_to_end(opened.file.get(), static_cast<std::uint64_t>(info.st_size), bytes)) failed(*error);
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The native library cache.

std::shared_ptr<const PinnedNativeLibrary> NativeLibraryCache::find(std::string_view key) {
  std::unique_lock lock(mutex_);
  // Once set, the flag makes lookups and inserts fail from then on. The lock is released first, so
  // the exception is built outside the mutex.
  if (poisoned_) {
    lock.unlock();
    fail_poisoned();
  }
  PoisonOnUnwind guard(poisoned_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second;
}

std::shared_ptr<const PinnedNativeLibrary> NativeLibraryCache::insert(
    const std::string& key, std::shared_ptr<const PinnedNativeLibrary> library) {
  // A null entry would look like a miss to callers of find.
  TRINDLE_INVARIANT(library != nullptr, "native library cache insert without a library");
  std::unique_lock lock(mutex_);
  if (poisoned_) {
    lock.unlock();
    fail_poisoned();
  }
  PoisonOnUnwind guard(poisoned_);
  TRINDLE_CACHE_HOOK(Inserting);
  // An entry inserted meanwhile by another thread wins; `library` is then dropped after the lock
  // is released, closing the copy this call loaded.
  return entries_.try_emplace(key, std::move(library)).first->second;
}

// Like size, this reports on a poisoned cache too instead of throwing.
bool NativeLibraryCache::poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

std::size_t NativeLibraryCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---------------------------------------------------------------------------------------------
// Operations.

std::string resolve_payload_file_path(const EvaluatorPayloadRoot& root, std::string_view path) {
  // The path is confined before it is joined to the payload root. The result, relative to the
  // artifact root, is the one spelling used for container members, the payload table and the cache
  // key.
  const std::string_view confined = check_confined_relative_path(path);
  return artifact_relative_payload_path(root.artifact_root, root.payload_root / confined);
}

EvaluatorPayloadLocation resolve_evaluator_state_payload(const EvaluatorPayloadRoot& root, std::string_view path) {
  std::string relative = resolve_payload_file_path(root, path);
  // Places are tried in a fixed order: container, declared table, plain file. A member found in
  // the container therefore wins over a declared file of the same path.
  if (root.payload_container) {
    // A failed lookup is reported by exception, so the flag turns that into a plain miss and lets
    // the search go on.
    bool found = false;
    try {
      find_kolvex_member(*root.payload_container, relative);
      found = true;
    } catch (const TrindleError&) {
      // Not a member: the payload may still be a declared file.
    }
    if (found) return PackedMember{std::move(relative), root.payload_container};
  }
  // With a table present, an undeclared path is an error and does not fall through to the
  // unverified file at the end.
  if (root.payload_table) {
    const auto declared = root.payload_table->find(relative);
    if (declared == root.payload_table->end()) {
      fail(ErrorKind::Security, "evaluator payload {} is not declared by the verified artifact",
           trindle::quoted(relative));
    }
    const Payload& payload = declared->second;
    if (payload.role != PayloadRole::EvaluatorState) {
      fail(ErrorKind::Security, "evaluator payload {} has role {}, expected evaluator-state", trindle::quoted(relative),
           payload_role_name(payload.role));
    }
    return DeclaredFile{root.artifact_root, payload};
  }
  return UnverifiedFile{root.artifact_root / relative, root.artifact_root};
}

std::string evaluator_payload_display_name(const EvaluatorPayloadLocation& location) {
  if (const auto* file = std::get_if<UnverifiedFile>(&location)) return display_path(file->path);
  if (const auto* declared = std::get_if<DeclaredFile>(&location)) {
    return display_path(declared->artifact_root / declared->payload.path);
  }
  return fmt::format("{}:{}", kContainerDisplayName, std::get<PackedMember>(location).member_path);
}

EvaluatorPayloadBytes read_evaluator_payload(const EvaluatorPayloadLocation& location) {
  if (const auto* file = std::get_if<UnverifiedFile>(&location)) {
    return EvaluatorPayloadBytes(read_plain_file(*file));
  }
  if (const auto* declared = std::get_if<DeclaredFile>(&location)) {
    return EvaluatorPayloadBytes(read_verified_payload(declared->artifact_root, declared->payload));
  }
  const PackedMember& member = std::get<PackedMember>(location);
  TRINDLE_INVARIANT(member.container != nullptr, "packed evaluator member without its container");
  return EvaluatorPayloadBytes(member.container, read_kolvex_member(*member.container, member.member_path));
}

EvaluatorPayloadBytes read_typed_evaluator_payload(const EvaluatorPayloadRoot& root, std::string_view path,
                                                   KolvexMemberKind expected) {
  // Unlike resolve_evaluator_state_payload, this has no fallback to files: without a container it
  // fails, and a failed member lookup goes straight to the caller. The kind is compared before the
  // member is read.
  const std::string relative = resolve_payload_file_path(root, path);
  if (!root.payload_container) {
    fail(ErrorKind::Compatibility, "typed evaluator payload {} requires evaluators.kolvex storage",
         trindle::quoted(relative));
  }
  const KolvexIndexEntry& entry = find_kolvex_member(*root.payload_container, relative);
  if (entry.kind != expected) {
    fail(ErrorKind::Integrity, "evaluator payload {} has kolvex member kind {}, expected {}", trindle::quoted(relative),
         kolvex_member_kind_name(entry.kind), kolvex_member_kind_name(expected));
  }
  return EvaluatorPayloadBytes(root.payload_container, read_kolvex_member(*root.payload_container, relative));
}

std::shared_ptr<const PinnedNativeLibrary> load_native_evaluator_library(const EvaluatorPayloadRoot& root,
                                                                         std::string_view path) {
  TRINDLE_INVARIANT(root.library_cache != nullptr, "evaluator payload root without a native library cache");
  NativeLibraryCache& cache = *root.library_cache;
  const std::string key = resolve_payload_file_path(root, path);
  // A hit skips the checks below; this function inserts a library after it has passed them.
  if (auto cached = cache.find(key)) return cached;

  // Read and loaded without the lock; a racing request for the same library may do the same.
  const EvaluatorPayloadLocation location = resolve_evaluator_state_payload(root, path);
  if (const auto* member = std::get_if<PackedMember>(&location)) {
    fail(ErrorKind::Compatibility, "native evaluator library {} cannot be loaded from kolvex storage",
         trindle::quoted(member->member_path));
  }
  // Code that gets run is loaded only from bytes that matched a declared digest.
  if (std::holds_alternative<UnverifiedFile>(location)) {
    fail(ErrorKind::Security, "native library {} is not a declared evaluator-state payload", trindle::quoted(key));
  }
  std::string name = evaluator_payload_display_name(location);
  std::shared_ptr<const PinnedNativeLibrary> library;
  {
    const EvaluatorPayloadBytes bytes = read_evaluator_payload(location);
    library = load_native_library_snapshot(bytes.bytes(), std::move(name));
  }
  TRINDLE_CACHE_HOOK(Loaded);
  // The result may not be the copy loaded here. If two threads both miss and load, the second to
  // insert gets the first one's library, so callers share a single entry.
  return cache.insert(key, std::move(library));
}

// A null address counts as failure. The address belongs to the library behind the handle, so the
// caller must keep that library loaded while using it.
void* load_native_direct_arena_symbol(void* handle, std::string_view display_name, std::string_view symbol) {
  const NativeSymbolLookup found = lookup_native_symbol(handle, symbol);
  if (found.address == nullptr) {
    fail(ErrorKind::Evaluation, "could not load native Direct-Arena symbol {} from {}: {}", symbol, display_name,
         found.failure);
  }
  return found.address;
}

#ifdef TRINDLE_TEST_HOOKS
namespace evaluator_payload_testing {
// Passing null removes the hook, since the macros call it when it is set.
void set_cache_hook(CacheHook hook) noexcept { g_cache_hook.store(hook); }
void set_open_hook(OpenHook hook) noexcept { g_open_hook.store(hook); }
}  // namespace evaluator_payload_testing
#endif

}  // namespace trindle
