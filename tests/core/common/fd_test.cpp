// The opens that walk a path one directory descriptor at a time.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/fd.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

// What a walk ended with, as the tests compare it: the bytes of the file opened, or the error and
// the part of the path reached.
struct Walked {
  std::string read;
  int error = 0;
  std::string reached;

  friend bool operator==(const Walked&, const Walked&) = default;
  friend void PrintTo(const Walked& w, std::ostream* os) {
    *os << (w.error == 0 ? "read \"" + w.read + "\"" : std::string(std::strerror(w.error)) + " at \"" + w.reached + "\"");
  }
};

Walked walked(const fs::path& path, const PathWalk& walk) {
  if (!walk.file) return {"", walk.error, path.native().substr(0, walk.reached)};
  std::string bytes;
  EXPECT_EQ(read_to_end(walk.file.get(), 0, bytes), std::nullopt);
  return {bytes, 0, ""};
}

Walked reads(const std::string& bytes) { return {bytes, 0, ""}; }
Walked stopped(int error, std::string reached) { return {"", error, std::move(reached)}; }

// d/a/b/f ("inside"), d/outside ("outside"), and links to them where a directory or the last
// component is expected.
class PathWalkTest : public ::testing::Test {
 protected:
  PathWalkTest() {
    fs::create_directories(dir_ / "a/b");
    test::write_file(dir_ / "a/b/f", "inside");
    test::write_file(dir_ / "outside", "outside");
    fs::create_directory_symlink(dir_ / "a/b", dir_ / "a/link");
    fs::create_symlink(dir_ / "outside", dir_ / "a/b/leaf");
  }

  test::TempDir dir_;
  const std::string d_ = dir_.path().native();
};

TEST_F(PathWalkTest, OpensThroughRealDirectoriesOnly) {
  const struct {
    std::string path;
    Walked outcome;
  } cases[] = {
      {d_ + "/a/b/f", reads("inside")},
      {d_ + "//a/./b//f", reads("inside")},
      {d_ + "/a/link/f", stopped(ELOOP, d_ + "/a/link")},
      {d_ + "/a/b/leaf", stopped(ELOOP, d_ + "/a/b/leaf")},
      {d_ + "/a/b/f/g", stopped(ENOTDIR, d_ + "/a/b/f")},
      {d_ + "/a/b/f/", stopped(ENOTDIR, d_ + "/a/b/f/")},
      {d_ + "/a/missing/f", stopped(ENOENT, d_ + "/a/missing")},
      {d_ + "/a/b/../b/f", reads("inside")},
      {"", stopped(ENOENT, "")},
      {d_ + std::string("/a/b\0/f", 7), stopped(EINVAL, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(walked(c.path, open_no_follow_walk(c.path)), c.outcome);
  }
  // A relative path starts at the working directory.
  const fs::path saved = fs::current_path();
  fs::current_path(dir_.path());
  const Walked relative = walked("a/b/f", open_no_follow_walk("a/b/f"));
  const Walked linked = walked("a/link/f", open_no_follow_walk("a/link/f"));
  fs::current_path(saved);
  EXPECT_EQ(relative, reads("inside"));
  EXPECT_EQ(linked, stopped(ELOOP, "a/link"));
}

TEST_F(PathWalkTest, StaysBeneathTheRoot) {
  const struct {
    std::string root;
    std::string path;
    Walked outcome;
  } cases[] = {
      {d_ + "/a", d_ + "/a/b/f", reads("inside")},
      // A ".." below the root is refused before anything is opened, even one that leads back in.
      {d_ + "/a", d_ + "/a/b/../b/f", stopped(EXDEV, d_ + "/a/b/..")},
      {d_ + "/a", d_ + "/a/../outside", stopped(EXDEV, d_ + "/a/..")},
      // Above the root a ".." is walked as a real directory's parent.
      {d_ + "/a/../a", d_ + "/a/../a/b/f", reads("inside")},
      {d_ + "/a/b", d_ + "/a/f", stopped(EXDEV, "")},
      {d_ + "/a", d_ + "/outside", stopped(EXDEV, "")},
      // Links are refused in the root's own components as below them.
      {d_ + "/a", d_ + "/a/link/f", stopped(ELOOP, d_ + "/a/link")},
      {d_ + "/a/link", d_ + "/a/link/f", stopped(ELOOP, d_ + "/a/link")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(walked(c.path, open_no_follow_beneath(c.root, c.path)), c.outcome);
  }
}

// A FIFO without a writer is opened without waiting, for the caller to refuse by its type.
TEST_F(PathWalkTest, OpensAFifoWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "a/pipe").c_str(), 0600), 0);
  const PathWalk walk = open_no_follow_walk(dir_ / "a/pipe");
  ASSERT_TRUE(walk.file);
  struct stat info {};
  ASSERT_EQ(::fstat(walk.file.get(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace trindle
