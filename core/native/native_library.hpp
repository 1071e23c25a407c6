// Native evaluator libraries: shared objects an artifact carries as evaluator payloads. The
// artifact's own file never reaches the dynamic loader: the authenticated bytes are written into a
// fresh private directory, that copy is opened, and the copy's file and directory are removed as
// soon as the loader holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace trindle {

// The environment variable naming the preferred root of snapshot directories; an empty value
// counts as unset. The temporary directory (TMPDIR whenever it is set, else "/tmp") is tried after
// it.
inline constexpr std::string_view kNativeSnapshotRootVariable = "VELMORRA_NATIVE_SNAPSHOT_ROOT";

// A loaded native library, shared by reference count and immutable: the dynamic loader's handle
// and the name that shows it in messages. Destroying it closes the library.
class PinnedNativeLibrary {
 public:
  PinnedNativeLibrary(void* handle, std::string display_name) noexcept
      : handle_(handle), display_name_(std::move(display_name)) {}
  ~PinnedNativeLibrary();
  PinnedNativeLibrary(const PinnedNativeLibrary&) = delete;
  PinnedNativeLibrary& operator=(const PinnedNativeLibrary&) = delete;

  void* handle() const noexcept { return handle_; }
  const std::string& display_name() const noexcept { return display_name_; }

 private:
  void* handle_;
  std::string display_name_;
};

// Loads the authenticated library image `bytes` through a private snapshot under the first root
// that works, in order: $VELMORRA_NATIVE_SNAPSHOT_ROOT, then the temporary directory (skipped
// when it is the same path). The snapshot is ".velmorra-native-{pid}-{nanoseconds}-{counter}/
// payload.{extension}", the extension being the text after the last "." of the last component of
// `display_name` when that dot does not begin the component and the text is non-empty UTF-8, and
// "bin" otherwise. The bytes are only read.
//
// A root that fails (not a directory, no directory or file could be created, written or
// protected, or the loader refused the copy) is cleaned up and the next one is tried; when none
// works: Evaluation "could not load authenticated native evaluator library {display_name};
// snapshot roots failed: {root: reason; ...}. ..." Once the library is open, a failure to remove
// the snapshot file or directory closes it and ends the call: Artifact "could not unlink loaded
// native-library snapshot {}: {}" or "could not remove native-library snapshot directory {}: {}".
std::shared_ptr<const PinnedNativeLibrary> load_native_library_snapshot(std::span<const std::uint8_t> bytes,
                                                                        std::string display_name);

// What looking up an exported symbol of a loaded library gave: the symbol's address, or a null
// address and the loader failure text that the caller puts in its message: "dlsym failed" when
// the loader reports an error, "dlsym failed, but system did not report the error" when the
// lookup yields no address without one (a symbol whose value is null is never handed out, so it
// is never called), and "interior zero element in parameter" for a name holding a NUL byte.
struct NativeSymbolLookup {
  void* address = nullptr;
  std::string_view failure;
};
NativeSymbolLookup lookup_native_symbol(void* handle, std::string_view symbol);

#ifdef TRINDLE_TEST_HOOKS
namespace native_library_testing {
// Test seam: when set, called with the snapshot directory and file once the library is open and
// before they are removed, so a test can make the removal fail. Tests only.
using LoadedHook = void (*)(const std::filesystem::path& directory, const std::filesystem::path& file);
void set_loaded_hook(LoadedHook hook) noexcept;
}  // namespace native_library_testing
#endif

}  // namespace trindle
