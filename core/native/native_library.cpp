#include "native/native_library.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "common/error.hpp"
#include "common/path_components.hpp"
#include "common/fd.hpp"
#include "common/text.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

constexpr char kSnapshotRootVariable[] = "VELMORRA_NATIVE_SNAPSHOT_ROOT";
static_assert(std::string_view(kSnapshotRootVariable) == kNativeSnapshotRootVariable);

constexpr int kDirectoryAttempts = 128;
constexpr std::size_t kMaxWriteChunk = 2'147'483'647;

// Every attempt to create a snapshot directory, in this process, takes one value.
std::atomic<std::uint64_t> g_snapshot_attempts{0};
#ifdef TRINDLE_TEST_HOOKS
std::atomic<native_library_testing::LoadedHook> g_loaded_hook{nullptr};
#endif

// The roots to try, in order: the configured one, then the temporary directory unless it is the
// same path.
std::vector<fs::path> snapshot_roots() {
  std::vector<fs::path> roots;
  const char* configured = std::getenv(kSnapshotRootVariable);
  if (configured != nullptr && *configured != '\0') roots.emplace_back(configured);
  // Unlike the configured root, a TMPDIR that is set but empty is taken as it is (and then fails
  // as a root that is not a directory).
  const char* tmpdir = std::getenv("TMPDIR");
  fs::path temporary = tmpdir != nullptr ? fs::path(tmpdir) : fs::path("/tmp");
  if (roots.empty() || path_components(roots.front().native()) != path_components(temporary.native())) {
    roots.push_back(std::move(temporary));
  }
  return roots;
}

// The files of one snapshot. While armed they still have to be removed, which happens at the
// latest when the snapshot goes away; the outcome of the removal is ignored.
class NativeLibrarySnapshot {
 public:
  explicit NativeLibrarySnapshot(fs::path directory, fs::path file) noexcept
      : directory_(std::move(directory)), file_(std::move(file)) {}
  ~NativeLibrarySnapshot() { remove(); }
  NativeLibrarySnapshot(const NativeLibrarySnapshot&) = delete;
  NativeLibrarySnapshot& operator=(const NativeLibrarySnapshot&) = delete;

  const fs::path& directory() const noexcept { return directory_; }
  const fs::path& file() const noexcept { return file_; }

  void remove() noexcept {
    if (!armed_) return;
    armed_ = false;
    ::unlink(file_.c_str());
    ::rmdir(directory_.c_str());
  }
  void disarm() noexcept { armed_ = false; }

 private:
  fs::path directory_;
  fs::path file_;
  bool armed_ = true;
};

// A loader handle that is closed unless released.
class LoaderHandle {
 public:
  explicit LoaderHandle(void* handle) noexcept : handle_(handle) {}
  ~LoaderHandle() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  LoaderHandle(const LoaderHandle&) = delete;
  LoaderHandle& operator=(const LoaderHandle&) = delete;

  void* get() const noexcept { return handle_; }
  void* release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  void* handle_;
};

std::uint64_t nanoseconds_since_epoch() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// The error text of writing every byte to `fd`, or nothing.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kMaxWriteChunk);
    const ssize_t n = ::write(fd, bytes.data(), chunk);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return os_error_text(error);
    }
    if (n == 0) return std::string("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// The outcome of one root: the open library, or the reason the root failed.
struct RootOutcome {
  void* handle = nullptr;
  std::string reason;
};

RootOutcome load_under_root(const fs::path& root, std::span<const std::uint8_t> bytes, std::string_view extension) {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return {nullptr, fmt::format("native-library snapshot root {} is not a directory", display_path(root))};
  }

  const std::uint64_t stamp = nanoseconds_since_epoch();
  const auto pid = static_cast<long long>(::getpid());
  std::optional<fs::path> directory;
  for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
    const std::uint64_t number = g_snapshot_attempts.fetch_add(1);
    fs::path candidate = root / fmt::format(".velmorra-native-{}-{}-{}", pid, stamp, number);
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      directory = std::move(candidate);
      break;
    }
    const int error = errno;
    if (error == EEXIST) continue;
    return {nullptr, fmt::format("could not create private native-library snapshot directory {}: {}",
                                 display_path(candidate), os_error_text(error))};
  }
  if (!directory) return {nullptr, "could not allocate a unique private native-library snapshot"};

  NativeLibrarySnapshot snapshot(*directory, *directory / fmt::format("payload.{}", extension));
  const fs::path& file = snapshot.file();
  {
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
      const int error = errno;
      return {nullptr, fmt::format("could not create native-library snapshot {}: {}", display_path(file),
                                   os_error_text(error))};
    }
    std::optional<std::string> write_error = write_all(out.get(), bytes);
    // A failed close may mean the bytes never reached the file.
    const int close_error = out.reset();
    if (!write_error && close_error != 0) write_error = os_error_text(close_error);
    if (write_error) {
      return {nullptr, fmt::format("could not write native-library snapshot {}: {}", display_path(file), *write_error)};
    }
  }
  while (::chmod(file.c_str(), 0500) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    return {nullptr, fmt::format("could not protect native-library snapshot {}: {}", display_path(file),
                                 os_error_text(error))};
  }

  if (file.native().find('\0') != std::string::npos) return {nullptr, "interior zero element in parameter"};
  ::dlerror();
  LoaderHandle library(::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL));
  if (library.get() == nullptr) {
    const bool reported = ::dlerror() != nullptr;
    return {nullptr, reported ? "dlopen failed" : "dlopen failed, but system did not report the error"};
  }

#ifdef TRINDLE_TEST_HOOKS
  if (const auto hook = g_loaded_hook.load()) hook(snapshot.directory(), file);
#endif

  // The loader holds the image now; nothing of the snapshot stays on disk. A failure here ends
  // the call: the library is closed (by `library`) and the files get one more removal attempt
  // (by `snapshot`).
  if (::unlink(file.c_str()) != 0) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not unlink loaded native-library snapshot {}: {}", display_path(file),
         os_error_text(error));
  }
  if (::rmdir(snapshot.directory().c_str()) != 0) {
    const int error = errno;
    fail(ErrorKind::Artifact, "could not remove native-library snapshot directory {}: {}",
         display_path(snapshot.directory()), os_error_text(error));
  }
  snapshot.disarm();
  return {library.release(), {}};
}

// The last path component of `name` when it is a normal name.
std::optional<std::string_view> last_normal_component(std::string_view name) {
  const std::vector<std::string_view> components = path_components(name);
  if (components.empty()) return std::nullopt;
  const std::string_view last = components.back();
  if (last == "/" || last == ".." || last.empty()) return std::nullopt;
  return last;
}

std::string snapshot_extension(std::string_view display_name) {
  if (const auto name = last_normal_component(display_name)) {
    const std::size_t dot = name->rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      const std::string_view extension = name->substr(dot + 1);
      if (!extension.empty() && is_valid_utf8(extension)) return std::string(extension);
    }
  }
  return "bin";
}

}  // namespace

PinnedNativeLibrary::~PinnedNativeLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::shared_ptr<const PinnedNativeLibrary> load_native_library_snapshot(std::span<const std::uint8_t> bytes,
                                                                        std::string display_name) {
  const std::string extension = snapshot_extension(display_name);
  std::vector<std::string> failures;
  for (const fs::path& root : snapshot_roots()) {
    RootOutcome outcome = load_under_root(root, bytes, extension);
    if (outcome.handle != nullptr) {
      LoaderHandle library(outcome.handle);
      auto pinned = std::make_shared<const PinnedNativeLibrary>(library.get(), std::move(display_name));
      library.release();
      return pinned;
    }
    failures.push_back(fmt::format("{}: {}", display_path(root), outcome.reason));
  }
  std::string list;
  for (const std::string& failure : failures) {
    if (!list.empty()) list += "; ";
    list += failure;
  }
  fail(ErrorKind::Evaluation,
       "could not load authenticated native evaluator library {}; snapshot roots failed: {}. The snapshot filesystem "
       "must be writable and executable (not mounted noexec); set VELMORRA_NATIVE_SNAPSHOT_ROOT to a private "
       "executable filesystem",
       display_name, list);
}

NativeSymbolLookup lookup_native_symbol(void* handle, std::string_view symbol) {
  // A null handle would search the process's global scope instead of the library.
  TRINDLE_INVARIANT(handle != nullptr, "native symbol lookup without a library handle");
  if (symbol.find('\0') != std::string_view::npos) return {nullptr, "interior zero element in parameter"};
  const std::string name(symbol);
  ::dlerror();
  void* address = ::dlsym(handle, name.c_str());
  if (::dlerror() != nullptr) return {nullptr, "dlsym failed"};
  if (address == nullptr) return {nullptr, "dlsym failed, but system did not report the error"};
  return {address, {}};
}

#ifdef TRINDLE_TEST_HOOKS
namespace native_library_testing {
void set_loaded_hook(LoadedHook hook) noexcept { g_loaded_hook.store(hook); }
}  // namespace native_library_testing
#endif

}  // namespace trindle
