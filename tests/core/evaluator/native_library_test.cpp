#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "artifact/evaluator_test_support.hpp"
#include "common/bytes.hpp"
#include "native/native_library.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::Failure;
using test::failure_of;

constexpr std::string_view kRootFailureAdvice =
    ". The snapshot filesystem must be writable and executable (not mounted noexec); set "
    "VELMORRA_NATIVE_SNAPSHOT_ROOT to a private executable filesystem";

// What the loaded hook saw of the snapshot while the library was open.
struct Seen {
  fs::path directory;
  fs::path file;
  unsigned directory_mode = 0;
  unsigned file_mode = 0;
};
Seen g_seen;

enum class Sabotage { None, StrayFile, RemoveFile };
Sabotage g_sabotage = Sabotage::None;

void record_snapshot(const fs::path& directory, const fs::path& file) {
  struct stat info {};
  g_seen = Seen{directory, file, 0, 0};
  if (::stat(directory.c_str(), &info) == 0) g_seen.directory_mode = info.st_mode & 07777;
  if (::stat(file.c_str(), &info) == 0) g_seen.file_mode = info.st_mode & 07777;
  if (g_sabotage == Sabotage::StrayFile) test::write_file(directory / "stray", "x");
  if (g_sabotage == Sabotage::RemoveFile) ::unlink(file.c_str());
}

class NativeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = test::value_library(42);
    if (!library_) GTEST_SKIP() << "no C compiler";
    fs::create_directory(root_);
    fs::create_directory(temp_);
    root_env_.emplace("VELMORRA_NATIVE_SNAPSHOT_ROOT", root_.native());
    temp_env_.emplace("TMPDIR", temp_.native());
    native_library_testing::set_loaded_hook(record_snapshot);
  }
  void TearDown() override {
    native_library_testing::set_loaded_hook(nullptr);
    g_sabotage = Sabotage::None;
  }

  std::shared_ptr<const PinnedNativeLibrary> load(std::string display_name, std::string_view bytes) const {
    return load_native_library_snapshot(as_bytes(bytes), std::move(display_name));
  }

  static int value_of(const PinnedNativeLibrary& library) {
    auto* function = reinterpret_cast<int (*)()>(::dlsym(library.handle(), "trindle_test_value"));
    return function == nullptr ? -1 : function();
  }

  test::TempDir dir_;
  std::optional<std::string> library_;
  fs::path root_ = dir_ / "snapshots";
  fs::path temp_ = dir_ / "tmp";
  std::optional<test::ScopedEnv> root_env_;
  std::optional<test::ScopedEnv> temp_env_;
};

TEST_F(NativeLibraryTest, LoadsAPrivateCopyThatIsGoneOnceLoaded) {
  auto library = load("lib/kernel.so", *library_);
  EXPECT_EQ(library->display_name(), "lib/kernel.so");
  EXPECT_EQ(value_of(*library), 42);

  EXPECT_EQ(g_seen.directory.parent_path(), root_);
  EXPECT_THAT(g_seen.directory.filename().native(),
              ::testing::MatchesRegex(fmt::format(R"(\.velmorra-native-{}-[0-9]+-[0-9]+)", ::getpid())));
  EXPECT_EQ(g_seen.file, g_seen.directory / "payload.so");
  EXPECT_EQ(g_seen.directory_mode, 0700u);
  EXPECT_EQ(g_seen.file_mode, 0500u);
  EXPECT_FALSE(fs::exists(g_seen.directory));
  EXPECT_TRUE(fs::is_empty(root_));
  EXPECT_TRUE(fs::is_empty(temp_));

  // Loaded until the last reference goes.
  EXPECT_EQ(test::mapped_files_under(root_), 1u);
  library.reset();
  EXPECT_EQ(test::mapped_files_under(root_), 0u);
}

TEST_F(NativeLibraryTest, SnapshotFileTakesTheDisplayNamesExtension) {
  const struct {
    const char* display_name;
    const char* file_name;
  } cases[] = {
      {"evaluators.kolvex:lib/kernel.dylib", "payload.dylib"},
      {"/art/lib/kernel.so", "payload.so"},
      {"/art/lib/kernel", "payload.bin"},
      {"/art/lib/.kernel", "payload.bin"},
      {"/art/lib/kernel.", "payload.bin"},
      {"/art/lib.d/kernel", "payload.bin"},
      {"/art/lib/..", "payload.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display_name);
    const auto library = load(c.display_name, *library_);
    EXPECT_EQ(g_seen.file.filename(), c.file_name);
    EXPECT_EQ(value_of(*library), 42);
  }
}

TEST_F(NativeLibraryTest, TriesEachRootAndReportsEveryFailure) {
  const fs::path file = dir_ / "file";
  const fs::path other = dir_ / "other";
  test::write_file(file, "");
  test::write_file(other, "");
  const auto not_a_directory = [](const std::string& root) {
    return fmt::format("{}: native-library snapshot root {} is not a directory", root, root);
  };
  const auto failure = [](std::string entries) {
    return Failure{"Evaluation", fmt::format("could not load authenticated native evaluator library k.so; snapshot "
                                             "roots failed: {}{}",
                                             entries, kRootFailureAdvice)};
  };
  const struct {
    const char* name;
    std::string root;
    std::string temp;
    std::optional<Failure> failure;  // nothing: loads under the temporary directory
  } cases[] = {
      {"falls back to the temporary directory", file.native(), temp_.native(), std::nullopt},
      {"empty root counts as unset", "", temp_.native(), std::nullopt},
      {"both fail", file.native(), other.native(),
       failure(not_a_directory(file.native()) + "; " + not_a_directory(other.native()))},
      {"empty root, temporary fails", "", other.native(), failure(not_a_directory(other.native()))},
      {"same path tried once", file.native() + "/", file.native(), failure(not_a_directory(file.native() + "/"))},
      // Only the configured root treats an empty value as unset.
      {"empty temporary directory", file.native(), "",
       failure(not_a_directory(file.native()) + "; " + not_a_directory(""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedEnv root("VELMORRA_NATIVE_SNAPSHOT_ROOT", c.root);
    const test::ScopedEnv temp("TMPDIR", c.temp);
    if (c.failure) {
      EXPECT_EQ(failure_of([&] { load("k.so", *library_); }), *c.failure);
    } else {
      const auto library = load("k.so", *library_);
      EXPECT_EQ(g_seen.directory.parent_path(), temp_);
      EXPECT_EQ(value_of(*library), 42);
      EXPECT_TRUE(fs::is_empty(temp_));
    }
  }
}

TEST_F(NativeLibraryTest, ALoaderRefusalLeavesNothingBehind) {
  EXPECT_EQ(failure_of([&] { load("junk.so", "not a shared object"); }),
            (Failure{"Evaluation", fmt::format("could not load authenticated native evaluator library junk.so; snapshot "
                                               "roots failed: {}: dlopen failed; {}: dlopen failed{}",
                                               root_.native(), temp_.native(), kRootFailureAdvice)}));
  EXPECT_TRUE(fs::is_empty(root_));
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(NativeLibraryTest, AFailedRemovalAfterLoadingEndsTheCall) {
  const struct {
    Sabotage sabotage;
    std::string (*message)(const Seen&);
  } cases[] = {
      {Sabotage::StrayFile,
       [](const Seen& seen) {
         return fmt::format("could not remove native-library snapshot directory {}: Directory not empty (os error 39)",
                            seen.directory.native());
       }},
      {Sabotage::RemoveFile,
       [](const Seen& seen) {
         return fmt::format("could not unlink loaded native-library snapshot {}: No such file or directory (os error 2)",
                            seen.file.native());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sabotage));
    g_sabotage = c.sabotage;
    const Failure failure = failure_of([&] { load("lib/kernel.so", *library_); });
    EXPECT_EQ(failure, (Failure{"Artifact", c.message(g_seen)}));
    // The library was closed, its file removed, and no other root tried.
    EXPECT_EQ(test::mapped_files_under(root_), 0u);
    EXPECT_FALSE(fs::exists(g_seen.file));
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

}  // namespace
}  // namespace trindle
