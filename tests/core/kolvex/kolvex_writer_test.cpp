/*
 * Checks how a kolvex container is written and published, by running the real functions in a fresh
 * temporary directory and then looking at the bytes, file names, modes and failures that result.
 * Publication refuses bad paths, sources, sizes and destinations first, then streams the members
 * into a temporary file beside the destination and renames it into place. Most failure tests
 * therefore check both the exact error and the directory listing, which must hold no leftover. The
 * last tests call the steps beneath publication directly: temporary file creation, the limit
 * check, the write to an open descriptor and the directory sync.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "kolvex/kolvex_fixture.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::Failure;
using test::failure_of;
using test::span_of;

// Directory iteration has no fixed order, so the names are sorted to be comparable with a literal
// list. Dot files are listed too, which is how a leftover temporary file would show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat is recorded without ending the test, and the zeroed struct then gives mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Calls `on_read` at its first read, then yields its data.
class WatchingReader : public KolvexReader {
 public:
  WatchingReader(std::string data, std::function<void()> on_read)
      : data_(std::move(data)), on_read_(std::move(on_read)) {}
  std::size_t read(std::span<std::uint8_t> buffer) override {
    // The callback is moved out of the member before it runs, so later reads find it empty and it
    // runs only once.
    if (on_read_) std::exchange(on_read_, nullptr)();
    // When all data has been handed out n is 0, which marks the end of the stream.
    const std::size_t n = std::min(buffer.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buffer.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::function<void()> on_read_;
  std::size_t at_ = 0;
};

// Yields up to 10 bytes at the first call and throws at the next, so the failure strikes in the
// middle of a member. The first call only returns a count and leaves the buffer untouched; the
// container is discarded, so the content does not matter.
class FailingReader : public KolvexReader {
 public:
  std::size_t read(std::span<std::uint8_t> buffer) override {
    if (calls_++ == 0) return std::min<std::size_t>(buffer.size(), 10);
    throw TrindleError(ErrorKind::Evaluation, "device went away");
  }

 private:
  int calls_ = 0;
};

TEST(KolvexPublish, BytesFileAndReaderSourcesStreamWithTheirDigests) {
  test::TempDir dir;
  const std::string big = test::pattern(3 * 1024 * 1024, 7);
  // Neither 100,003 nor 5000 is a multiple of 64, so the members after these two start at the
  // right place only if padding is counted in their offsets.
  const std::string from_file = test::pattern(100'003, 9);
  test::write_file(dir / "source.bin", from_file);
  const std::string from_reader = test::pattern(5000, 11);
  test::StepReader stepping(from_reader, 7);
  test::StepReader whole(big, big.size());
  test::StepReader empty("", 1);

  const KolvexLayout layout = kolvex_publish_container(
      dir / "c.kolvex",
      {KolvexMember("big.bin", KolvexMemberKind::RecurrenceDirectPlan, KolvexBytesSource{span_of(big)}),
       KolvexMember("file.bin", KolvexMemberKind::NativeLibrary, KolvexFileSource{dir / "source.bin"}),
       KolvexMember("reader.bin", KolvexMemberKind::EagerRuntimeTable, KolvexReaderSource{stepping}),
       KolvexMember("stream.bin", KolvexMemberKind::EagerRuntimeTable, KolvexReaderSource{whole}),
       KolvexMember("zero.bin", KolvexMemberKind::ColorContraction, KolvexReaderSource{empty})});
  const std::string bytes = test::read_file(dir / "c.kolvex");
  // Expected payloads in index order, which equals the order above because the paths are already
  // sorted. The null pointer stands for the empty member.
  const std::string* payloads[] = {&big, &from_file, &from_reader, &big, nullptr};
  // The loop and the checks after it index up to entry 4, so a wrong count has to end the test
  // here.
  ASSERT_EQ(layout.entries.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const KolvexIndexEntry& entry = layout.entries[i];
    const std::string payload = payloads[i] != nullptr ? *payloads[i] : std::string();
    EXPECT_EQ(entry.length, payload.size()) << entry.path;
    EXPECT_EQ(entry.sha256, sha256(payload)) << entry.path;
    // The empty last member may start at the very end of the file; substr accepts a position equal
    // to the size and returns an empty string, while a position beyond it would throw.
    EXPECT_EQ(bytes.substr(entry.offset, entry.length), payload) << entry.path;
  }
  // A 3 MiB stream through the 1 MiB buffer: three chunks, then the end.
  EXPECT_EQ(whole.calls(), 4u);
  // A reader that ends at once gives an empty member at the aligned offset after the one before.
  EXPECT_EQ(layout.entries[4].offset, kolvex::pad64(layout.entries[3].offset + big.size()));
  EXPECT_EQ(mode_of(dir / "c.kolvex"), 0644u);
  // Only the container and the source file may remain, so the temporary file is gone after success
  // too.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.kolvex", "source.bin"}));
}

TEST(KolvexPublish, OutputDoesNotDependOnTheBufferSize) {
  test::TempDir dir;
  const std::string a = test::pattern(1000, 1);
  const std::string b = test::pattern(77, 2);
  test::write_file(dir / "b.src", b);
  std::string reference;
  for (const std::uint64_t buffer_size : {1, 5, 64, 1 << 20}) {
    // A reader is used up by one publication, so each pass needs a new one with the same data.
    test::StepReader reader(test::pattern(333, 3), 50);
    // The path lengths 15, 1 and 5 need different padding after the 56 fixed bytes of an index
    // entry: 71 grows to 72, 57 to 64 and 61 to 64.
    std::vector<KolvexMember> members = {
        KolvexMember("a/" + std::string(13, 'x'), KolvexMemberKind::OstrelApplication, KolvexBytesSource{span_of(a)}),
        KolvexMember("b", KolvexMemberKind::QuillaraExactState, KolvexFileSource{dir / "b.src"}),
        KolvexMember("c.bin", KolvexMemberKind::OnTheFlyProcessSeed, KolvexReaderSource{reader})};
    kolvex_publish_container(dir / "c.kolvex", std::move(members), {.buffer_size = buffer_size, .mode = 0600});
    const std::string bytes = test::read_file(dir / "c.kolvex");
    // The first pass, with a one-byte buffer, sets the reference that the later passes are
    // compared with.
    if (reference.empty()) reference = bytes;
    EXPECT_EQ(bytes, reference) << buffer_size;
    // The requested mode must win over the 0644 that a publication without options gives.
    EXPECT_EQ(mode_of(dir / "c.kolvex"), 0600u);
  }
}

TEST(KolvexPublish, RefusesClashingPathsBeforeCreatingAnything) {
  const std::string none;
  // The payloads are empty because only the paths decide these cases.
  const auto member = [&](const char* path) {
    return KolvexMember(path, KolvexMemberKind::OstrelApplication, KolvexBytesSource{span_of(none)});
  };
  // The expected message names the path in its normalised form: "./x" clashes with "x" and is
  // reported as "x".
  const struct {
    std::vector<const char*> paths;
    std::string message;
  } cases[] = {
      // Sorted to A.bin, a.bin, b.bin: a.bin is the later of the colliding pair.
      {{"b.bin", "A.bin", "a.bin"}, "case-colliding kolvex member path: a.bin"},
      // Sorted to Doc.bin, Zeta, doc.bin: the colliding pair need not be neighbours.
      {{"doc.bin", "Zeta", "Doc.bin"}, "case-colliding kolvex member path: doc.bin"},
      {{"x", "y", "./x"}, "duplicate kolvex member path: x"},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, so a file left by one case cannot hide in or disturb the
    // next.
    test::TempDir dir;
    std::vector<KolvexMember> members;
    for (const char* path : c.paths) members.push_back(member(path));
    EXPECT_EQ(failure_of([&] { kolvex_publish_container(dir / "c.kolvex", members); }),
              (Failure{"InvalidArgument", c.message}));
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

TEST(KolvexPublish, RefusesSourcesThatAreNotFiles) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  // A directory and a path that does not exist are refused with the same kind and wording.
  for (const fs::path& source : {dir / "folder", dir / "missing.bin"}) {
    test::write_file(dir / "c.kolvex", "old");
    EXPECT_EQ(failure_of([&] {
                kolvex_publish_container(
                    dir / "c.kolvex", {KolvexMember("m", KolvexMemberKind::NativeLibrary, KolvexFileSource{source})});
              }),
              (Failure{"InvalidArgument", "kolvex member source is not a file: " + source.string()}));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.kolvex", "folder"}));
    EXPECT_EQ(test::read_file(dir / "c.kolvex"), "old");
  }
}

TEST(KolvexPublish, MissingDestinationDirectoryFailsBeforeAnyFileExists) {
  test::TempDir dir;
  EXPECT_EQ(failure_of([&] { kolvex_publish_container(dir / "missing" / "c.kolvex", {}); }),
            (Failure{"InvalidArgument", "kolvex destination directory does not exist: " + (dir / "missing").string()}));
  // A regular file in the place of the parent directory is reported just like a missing one.
  test::write_file(dir / "plain", "");
  EXPECT_EQ(failure_of([&] { kolvex_publish_container(dir / "plain" / "c.kolvex", {}); }),
            (Failure{"InvalidArgument", "kolvex destination directory does not exist: " + (dir / "plain").string()}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"plain"}));
}

TEST(KolvexPublish, FailureWhileWritingLeavesNoTraceAndKeepsTheDestination) {
  test::TempDir dir;
  test::write_file(dir / "c.kolvex", "old");
  FailingReader reader;
  // The reader's Evaluation error comes out as an Artifact error that names the member and keeps
  // the reader's text at the end. With a buffer of 4 bytes the first read reports 4 bytes, and the
  // second one throws.
  EXPECT_EQ(failure_of([&] {
              kolvex_publish_container(
                  dir / "c.kolvex",
                  {KolvexMember("m.bin", KolvexMemberKind::EagerRuntimeTable, KolvexReaderSource{reader})},
                  {.buffer_size = 4, .mode = 0644});
            }),
            (Failure{"Artifact", "could not read kolvex member m.bin: device went away"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.kolvex"}));
  EXPECT_EQ(test::read_file(dir / "c.kolvex"), "old");
}

// While the container is being written, the old destination is intact and the container grows in
// a private temporary file beside it; the rename then replaces the destination.
TEST(KolvexPublish, ReplacesTheDestinationOnlyAtTheRename) {
  test::TempDir dir;
  test::write_file(dir / "c.kolvex", "old");
  bool inspected = false;
  WatchingReader reader(test::pattern(10), [&] {
    inspected = true;
    EXPECT_EQ(test::read_file(dir / "c.kolvex"), "old");
    const std::vector<std::string> names = names_in(dir.path());
    // ASSERT returns from this lambda only, not from the test; it protects the use of names[0]
    // below.
    ASSERT_EQ(names.size(), 2u);
    // The temporary name is a dot, the destination's file name, the process id, a counter and
    // ".tmp". The leading dot sorts before "c", so it is names[0].
    const std::regex temporary("\\.c\\.kolvex\\." + std::to_string(::getpid()) + "\\.[0-9]+\\.tmp");
    EXPECT_TRUE(std::regex_match(names[0], temporary)) << names[0];
    // While it is being written the file is private to its owner; the final 0644 is seen only on
    // the published container.
    EXPECT_EQ(mode_of(dir / names[0]), 0600u);
  });
  const KolvexLayout layout = kolvex_publish_container(
      dir / "c.kolvex", {KolvexMember("m", KolvexMemberKind::OstrelApplication, KolvexReaderSource{reader})});
  // Without this check the test would also pass if the reader were never called and the checks
  // inside the callback never ran.
  EXPECT_TRUE(inspected);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.kolvex"}));
  EXPECT_EQ(test::read_file(dir / "c.kolvex").size(), layout.file_size);
  EXPECT_EQ(mode_of(dir / "c.kolvex"), 0644u);
}

TEST(KolvexPublish, RenameFailureRemovesTheTemporaryFile) {
  test::TempDir dir;
  // A regular file cannot be renamed over a directory: rename fails with EISDIR. All steps before
  // it succeed, so the failure comes when the temporary file already exists and has to be removed.
  fs::create_directory(dir / "c.kolvex");
  test::write_file(dir / "c.kolvex" / "inside", "");
  const Failure failure = failure_of([&] { kolvex_publish_container(dir / "c.kolvex", {}); });
  EXPECT_EQ(failure.kind, "Artifact");
  EXPECT_EQ(failure.message, "could not atomically publish kolvex container " + (dir / "c.kolvex").string() + ": " +
                                 os_error_text(EISDIR));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"c.kolvex"}));
}

// The counter runs on from call to call within the process, so the expected names are worked out
// from the first number seen, n, and the order of the calls below matters.
TEST(KolvexTempFile, NamesCountsAndExhaustion) {
  test::TempDir dir;
  const std::string pid = std::to_string(::getpid());
  const std::regex form("\\.eager-runtime\\.kolvex\\." + pid + "\\.([0-9]+)\\.tmp");
  const auto counter_of = [&](const fs::path& path) {
    std::smatch match;
    const std::string name = path.filename().string();
    EXPECT_TRUE(std::regex_match(name, match, form)) << name;
    return std::stoull(match[1]);
  };

  // Only the file name of the destination goes into the temporary name; the directory comes from
  // the second argument, so "out" need not exist.
  KolvexTempFile first = kolvex_create_temp_file("out/eager-runtime.kolvex", dir.path());
  EXPECT_EQ(first.path.parent_path(), dir.path());
  EXPECT_TRUE(first.file.valid());
  EXPECT_EQ(fs::file_size(first.path), 0u);
  EXPECT_EQ(mode_of(first.path), 0600u);
  const std::uint64_t n = counter_of(first.path);

  // Names already taken are skipped; 128 taken names in a row exhaust the attempts.
  const auto taken = [&](std::uint64_t k) {
    return dir / (".eager-runtime.kolvex." + pid + "." + std::to_string(k) + ".tmp");
  };
  // The next number, n + 1, is occupied, so the second call moves on to n + 2.
  test::write_file(taken(n + 1), "");
  KolvexTempFile second = kolvex_create_temp_file("eager-runtime.kolvex", dir.path());
  EXPECT_EQ(counter_of(second.path), n + 2);
  // Occupies n + 3 to n + 130, exactly the 128 names the next call will try.
  for (std::uint64_t k = n + 3; k < n + 3 + 128; ++k) test::write_file(taken(k), "");
  EXPECT_EQ(failure_of([&] { kolvex_create_temp_file("out/eager-runtime.kolvex", dir.path()); }),
            (Failure{"Artifact", "could not allocate a unique temporary kolvex path for out/eager-runtime.kolvex"}));

  // The exhausted call used up its 128 numbers, so the next name carries n + 131. A missing
  // directory is reported at once with that name, not retried like a taken name.
  const std::uint64_t next = n + 3 + 128;
  EXPECT_EQ(failure_of([&] { kolvex_create_temp_file("eager-runtime.kolvex", dir / "missing"); }),
            (Failure{"Artifact", "could not create temporary kolvex container " +
                                     (dir / "missing" / taken(next).filename()).string() + ": " +
                                     os_error_text(ENOENT)}));

  // None of these ends in a usable file name: the path is empty, a root, ends in ".." or ends in a
  // slash.
  for (const char* destination : {"", "/", "out/..", "out/"}) {
    EXPECT_EQ(failure_of([&] { kolvex_create_temp_file(destination, dir.path()); }),
              (Failure{"InvalidArgument", "kolvex destination must name a file"}))
        << destination;
  }
}

TEST(KolvexPreflight, Limits) {
  const std::string none;
  const auto member = [&](std::string path) {
    return KolvexMember(path, KolvexMemberKind::OstrelApplication, KolvexBytesSource{span_of(none)});
  };
  // Without members the index is just its 32-byte header.
  EXPECT_EQ(kolvex_check_limits({}), 32u);

  // An entry takes 56 bytes plus its path, padded to a multiple of 8, so "x" costs 64. The
  // repeated path is accepted here, since this check looks at counts and sizes and not at clashes.
  std::vector<KolvexMember> many(1'000'000, member("x"));
  EXPECT_EQ(kolvex_check_limits(many), 32u + 1'000'000u * 64u);
  many.push_back(member("y"));
  EXPECT_EQ(failure_of([&] { kolvex_check_limits(many); }),
            (Failure{"InvalidArgument", "kolvex member count exceeds limit: 1000001"}));
  many = {};

  const std::vector<KolvexMember> longest = {member(std::string(4096, 'p'))};
  EXPECT_EQ(kolvex_check_limits(longest), 32u + 56u + 4096u);
  EXPECT_EQ(failure_of([&] { kolvex_check_limits(std::vector{member(std::string(4097, 'p'))}); }),
            (Failure{"InvalidArgument", "kolvex member path exceeds size limit: 4097 bytes"}));

  // 64652 entries of 4152 bytes and one of 320 fill the index to exactly 256 MiB.
  std::vector<KolvexMember> large(64'652, longest.front());
  // 64,652 × 4152 is 268,435,104; adding 56 + 264 = 320 and the 32-byte header gives 268,435,456.
  large.push_back(member(std::string(264, 'q')));
  EXPECT_EQ(kolvex_check_limits(large), 268'435'456u);
  // One more path byte makes 321, which pads to 328 and takes the index 8 bytes past the limit.
  large.back() = member(std::string(265, 'q'));
  EXPECT_EQ(failure_of([&] { kolvex_check_limits(large); }),
            (Failure{"InvalidArgument", "kolvex index exceeds size limit"}));

  // Publication checks the limits before it creates anything.
  test::TempDir dir;
  EXPECT_EQ(failure_of([&] { kolvex_publish_container(dir / "c.kolvex", {member(std::string(4097, 'p'))}); }).message,
            "kolvex member path exceeds size limit: 4097 bytes");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(KolvexWriteContainer, ReplacesFileContentAndChecksThePreflightSize) {
  test::TempDir dir;
  const std::string payload = test::pattern(100);
  const std::vector<KolvexMember> members = {
      KolvexMember("abcdefghi", KolvexMemberKind::NativeLibrary, KolvexBytesSource{span_of(payload)})};
  const std::uint64_t index_size = kolvex_check_limits(members);
  // The path has 9 bytes and gets 7 of padding, so the index has 104 bytes.
  EXPECT_EQ(index_size, 32u + 56u + 9u + 7u);

  // The old content is longer than the new container, so stale bytes would remain at the end if
  // the write did not also shorten the file.
  test::write_file(dir / "out", std::string(10'000, 'g'));
  const UniqueFd fd(::open((dir / "out").c_str(), O_RDWR | O_CLOEXEC));
  const KolvexLayout layout = kolvex_write_container(fd.get(), members, 16, index_size);
  // The descriptor must be left at the end of the container.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(layout.file_size));
  const std::string bytes = test::read_file(dir / "out");
  EXPECT_EQ(bytes.size(), layout.file_size);
  // Parsing the bytes read back must give the very layout that the writer returned.
  EXPECT_EQ(parse_kolvex_layout(span_of(bytes), true), layout);

  // A preflight made for other members (here a shorter path) disagrees with what is written.
  const std::vector<KolvexMember> other = {
      KolvexMember("a", KolvexMemberKind::NativeLibrary, KolvexBytesSource{span_of(payload)})};
  // The shorter path "a" pads to 8 bytes and gives an index of 96, while the members written need
  // 104.
  EXPECT_EQ(failure_of([&] { kolvex_write_container(fd.get(), members, 16, kolvex_check_limits(other)); }),
            (Failure{"Integrity", "kolvex index size disagrees with preflight"}));
}

TEST(KolvexSyncDirectory, ReportsADirectoryThatCannotBeFlushed) {
  test::TempDir dir;
  // Success shows only as the absence of an exception.
  kolvex_sync_directory(dir.path());
  EXPECT_EQ(failure_of([&] { kolvex_sync_directory(dir / "missing"); }),
            (Failure{"Artifact",
                     "could not sync directory " + (dir / "missing").string() + ": " + os_error_text(ENOENT)}));
}

}  // namespace
}  // namespace trindle
