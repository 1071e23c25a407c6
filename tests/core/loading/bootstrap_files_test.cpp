/*
 * Checks the two small file readers used when an artifact is loaded through its bootstrap image.
 * One takes the artifact id from the fixed first bytes of the manifest without parsing JSON; the
 * other returns the whole bootstrap image, or nothing when there is none. The tests write files of
 * a chosen shape, call the reader and compare the exact error kind and message. Where the test
 * hooks are compiled in, a hook changes the file in the middle of a read to reach the checks that
 * compare the file before and after.
 */
#include "engine/recurrence/load/bootstrap_files.hpp"

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/outcome.hpp"
#include "support/temp_dir.hpp"
#include "support/sanitized.hpp"

namespace trindle {
namespace {

using test::Outcome;
using test::TempDir;
using test::write_file;

const std::string kPrefixId(64, 'a');

// The prefix has 82 bytes: 16 up to the opening quote of the id, 64 for the id, then a quote and a
// comma.
std::string canonical_prefix(std::string_view id) { return "{\"artifact_id\":\"" + std::string(id) + "\","; }

TEST(ArtifactIdPrefix, ReadsOnlyTheCanonicalPrefix) {
  TempDir dir;
  const std::filesystem::path manifest = dir / "artifact.json";
  // Whatever follows the prefix is never read, so it need not even be JSON.
  write_file(manifest, canonical_prefix(kPrefixId) + "not json at all");
  EXPECT_EQ(read_artifact_id_prefix(manifest), kPrefixId);
  // A file that ends right after the comma is enough, so the reader must not ask for more than the
  // prefix.
  write_file(manifest, canonical_prefix(kPrefixId));
  EXPECT_EQ(read_artifact_id_prefix(manifest), kPrefixId);
}

TEST(ArtifactIdPrefix, RefusesEveryOtherStart) {
  TempDir dir;
  const std::filesystem::path manifest = dir / "artifact.json";
  const std::string shown = manifest.string();
  const std::string not_canonical = "artifact manifest " + shown + " is not canonical at its artifact-ID prefix";
  const std::string valid = canonical_prefix(kPrefixId) + "\"kind\":\"process\"}";
  // The cases break the prefix in turn by a space after the brace, another key in first place, a
  // capital letter in the id, a closing brace where the comma belongs, and a file of 81 bytes, one
  // short. Only the last one counts as a read failure; the others have enough bytes, but the wrong
  // ones.
  const struct {
    std::string text;
    Outcome expected;
  } cases[] = {
      {"{ \"artifact_id\":\"" + kPrefixId + "\",\"kind\":1}", test::integrity(not_canonical)},
      {"{\"kind\":\"process\",\"artifact_id\":\"" + kPrefixId + "\"}", test::integrity(not_canonical)},
      {canonical_prefix(std::string(63, 'a') + "A") + "}", test::integrity(not_canonical)},
      {"{\"artifact_id\":\"" + kPrefixId + "\"}xxxxxxxxx", test::integrity(not_canonical)},
      {canonical_prefix(kPrefixId).substr(0, 81),
       test::failure(ErrorKind::Serialization,
                     "artifact manifest " + shown + " has no canonical artifact-ID prefix: unexpected end of file")},
  };
  for (const auto& c : cases) {
    write_file(manifest, c.text);
    EXPECT_EQ(test::outcome_of([&] { read_artifact_id_prefix(manifest); }), c.expected) << c.text;
  }
  // The unbroken manifest is read last, which shows that the cases above fail because of their
  // edits.
  write_file(manifest, valid);
  EXPECT_EQ(read_artifact_id_prefix(manifest), kPrefixId);
}

TEST(ArtifactIdPrefix, RefusesMissingLinkedAndNonRegularManifests) {
  TempDir dir;
  const std::filesystem::path manifest = dir / "artifact.json";
  EXPECT_EQ(test::outcome_of([&] { read_artifact_id_prefix(manifest); }),
            test::artifact("could not open artifact manifest " + manifest.string() +
                           ": No such file or directory (os error 2)"));
  // The link leads to a manifest that would be accepted under its own name, so the refusal is due
  // to the link alone.
  write_file(dir / "real.json", canonical_prefix(kPrefixId));
  std::filesystem::create_symlink(dir / "real.json", manifest);
  EXPECT_EQ(test::outcome_of([&] { read_artifact_id_prefix(manifest); }).kind, "Artifact");
  std::filesystem::remove(manifest);
  std::filesystem::create_directory(manifest);
  EXPECT_EQ(test::outcome_of([&] { read_artifact_id_prefix(manifest); }),
            test::security("artifact manifest " + manifest.string() + " is not a regular file"));
}

class RecurrenceBootstrapFile : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, and each path here is built from the
  // one above it, so their order must not change.
  TempDir dir;
  std::filesystem::path process_dir = dir / "processes" / "p1";
  std::filesystem::path image = process_dir / "recurrence-bootstrap.bin";
  std::string shown = image.string();

  // Creates the directories but not the image, so each test decides what stands at that path.
  RecurrenceBootstrapFile() { std::filesystem::create_directories(process_dir); }
  Outcome read_outcome() const {
    return test::outcome_of([&] { read_recurrence_bootstrap(dir.path(), image); });
  }
};

TEST_F(RecurrenceBootstrapFile, ReadsTheWholeFileOrNothing) {
  // A missing image is a normal result and not an error.
  EXPECT_EQ(read_recurrence_bootstrap(dir.path(), image), std::nullopt);
  write_file(image, "KOLRBIN1-bytes");
  const auto bytes = read_recurrence_bootstrap(dir.path(), image);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "KOLRBIN1-bytes");
}

TEST_F(RecurrenceBootstrapFile, SizeBoundIsInclusive) {
  // An existing but empty file is an error, in contrast to a missing one.
  write_file(image, "");
  EXPECT_EQ(read_outcome(), test::artifact("recurrence bootstrap " + shown + " has 0 bytes; expected 1..=134217792"));
  // resize_file extends the file with zero bytes, so the test need not build such a large buffer
  // to exceed the bound of 134,217,792, which is 128 MiB plus 64 bytes.
  std::filesystem::resize_file(image, kRecurrenceBootstrapMaxBytes + 1);
  EXPECT_EQ(read_outcome(),
            test::artifact("recurrence bootstrap " + shown + " has 134217793 bytes; expected 1..=134217792"));
  // What follows reads more than 128 MiB into memory, so it is left out of sanitized runs.
  if (test::sanitized()) return;
  std::filesystem::resize_file(image, kRecurrenceBootstrapMaxBytes);
  const auto bytes = read_recurrence_bootstrap(dir.path(), image);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), kRecurrenceBootstrapMaxBytes);
}

TEST_F(RecurrenceBootstrapFile, RefusesLinksDirectoriesAndExecutables) {
  write_file(dir / "elsewhere.bin", "x");
  std::filesystem::create_symlink(dir / "elsewhere.bin", image);
  EXPECT_EQ(read_outcome(),
            test::security("artifact path " + shown + " contains a symlink at " + shown));
  std::filesystem::remove(image);

  std::filesystem::create_directory(image);
  EXPECT_EQ(read_outcome(), test::security("recurrence bootstrap " + shown + " must be a regular non-symlink file"));
  std::filesystem::remove(image);

  write_file(image, "x");
  // The mode becomes 0650: the execute bit of the group alone is enough for a refusal, even though
  // the owner has none.
  ASSERT_EQ(::chmod(image.c_str(), 0640 | S_IXGRP), 0);
  EXPECT_EQ(read_outcome(), test::security("recurrence bootstrap " + shown + " must not be executable"));
}

TEST_F(RecurrenceBootstrapFile, RefusesAFileOutsideTheRoot) {
  write_file(image, "x");
  // The root passed below is a sibling of the image's directory and is never created, so the image
  // lies outside it although both are under "processes".
  const std::filesystem::path other_root = dir / "processes";
  EXPECT_EQ(test::outcome_of([&] { read_recurrence_bootstrap(other_root / "elsewhere", image); }),
            test::security("recurrence bootstrap " + shown + " escapes the artifact root"));
}

#ifdef TRINDLE_TEST_HOOKS
// Clears the hook however the test ends; it is shared state and would otherwise still act on reads
// in later tests.
struct BootstrapOpenHookReset {
  ~BootstrapOpenHookReset() { bootstrap_file_testing::set_open_hook(nullptr); }
};

TEST_F(RecurrenceBootstrapFile, RefusesAFileReplacedOrRemovedWhileOpened) {
  BootstrapOpenHookReset reset;
  write_file(image, "first");
  // The new file has the same five-byte length as the old one, so the size cannot reveal the
  // exchange; the reader has to notice that the path now leads to another file.
  bootstrap_file_testing::set_open_hook([](const std::filesystem::path& path) {
    const std::filesystem::path fresh = path.parent_path() / "fresh.bin";
    test::write_file(fresh, "other");
    std::filesystem::rename(fresh, path);
  });
  EXPECT_EQ(read_outcome(), test::security("recurrence bootstrap " + shown + " was replaced while being opened"));

  // The image still exists here, holding "other" from the step before, and this hook removes it
  // during the read.
  bootstrap_file_testing::set_open_hook([](const std::filesystem::path& path) { std::filesystem::remove(path); });
  EXPECT_EQ(read_outcome(), test::security("could not re-inspect recurrence bootstrap " + shown +
                                           ": No such file or directory (os error 2)"));

  // The previous hook deleted the image, so it has to be written again.
  write_file(image, "first");
  // Shortening keeps the same file under the path, so the replacement check passes, and the loss
  // of three of the five bytes has to be noticed while reading.
  bootstrap_file_testing::set_open_hook(
      [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 2); });
  EXPECT_EQ(read_outcome(), test::integrity("recurrence bootstrap " + shown + " changed while being read"));
}
#endif

}  // namespace
}  // namespace trindle
