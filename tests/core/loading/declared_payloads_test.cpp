/*
 * Exercises the path from a path string to the bytes of a declared payload: the confinement rule
 * for relative paths, the exact lookup in a verified artifact's declarations, and the reading or
 * resolving of the file found. The fixture writes a fresh toy artifact into a temporary directory
 * for each test. The refusal cases change a file only after the artifact was opened, so they show
 * that reading and resolving check the file again.
 */
#include "engine/loading/declared_payloads.hpp"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "loading/loading_support.hpp"
#include "loading/toy_artifact.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;

// The iteration itself holds a descriptor on the directory, which each call counts alike, so only
// the difference between two counts means anything.
std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(DeclaredPayloads, ConfinesRelativePaths) {
  // An accepted path comes back as spelled, not normalized: "a//b" keeps both slashes. A "."
  // component passes inside a path, as in "a/./b", but not at its start, as in "./a".
  for (const char* accepted : {"a/b", "a//b", "a/./b", "a/"}) {
    EXPECT_EQ(require_confined_relative_path(accepted, "label"), accepted);
  }
  for (const char* refused : {"", "./a", "a/../b", "..", "/a", "a\\b"}) {
    EXPECT_EQ(test::outcome_of([&] { require_confined_relative_path(refused, "evaluator process path"); }),
              test::security("evaluator process path " + quoted(std::string_view(refused)) + " is not a confined relative path"))
        << refused;
  }
}

class DeclaredPayloadsOfToy : public ::testing::Test {
 protected:
  void SetUp() override { test::toy::toy_artifact().write(dir_.path()); }

  const fs::path& root() const { return dir_.path(); }
  fs::path stage() const { return root() / kStage; }

  static constexpr std::string_view kStage = "processes/hh_hh/stage1.app";
  test::TempDir dir_;
};

TEST_F(DeclaredPayloadsOfToy, LooksPathsUpExactly) {
  const VerifiedArtifact artifact = test::open_verified_artifact(root());
  EXPECT_EQ(find_declared_payload(artifact, kStage).path, kStage);
  // This spelling passes the confinement rule and names the same file, yet the lookup compares
  // text and finds no declaration.
  EXPECT_EQ(test::outcome_of([&] { find_declared_payload(artifact, "processes/hh_hh/./stage1.app"); }),
            test::security("artifact path \"processes/hh_hh/./stage1.app\" is not a declared payload"));
  EXPECT_EQ(resolve_declared_payload_path(artifact, kStage), stage());
}

TEST_F(DeclaredPayloadsOfToy, OpensOnlyTheFileTheDeclarationDescribes) {
  const std::string stage_bytes = test::read_file(stage());
  const struct {
    const char* name;
    std::function<void()> change;
    test::Outcome expected;
  } cases[] = {
      {"a symlink to a file inside the root",
       [&] {
         // The copy holds the declared bytes, so the link itself is the only difference to refuse.
         test::write_file(root() / "copy.app", stage_bytes);
         fs::remove(stage());
         fs::create_symlink(root() / "copy.app", stage());
       },
       test::security("artifact path " + stage().string() + " contains a symlink at " + stage().string())},
      {"an execute bit against executable false",
       [&] { fs::permissions(stage(), fs::perms::owner_exec, fs::perm_options::add); },
       test::security("payload \"processes/hh_hh/stage1.app\" executable mode is true, but the manifest declares "
                      "false")},
      {"one byte longer",
       [&] { test::write_file(stage(), stage_bytes + "x"); },
       test::integrity("payload \"processes/hh_hh/stage1.app\" has size " + std::to_string(stage_bytes.size() + 1) +
                       ", expected " + std::to_string(stage_bytes.size()))},
  };
  for (const auto& c : cases) {
    // Write and open come before the change, so each case starts from an intact artifact and
    // opening cannot be what refuses it.
    test::toy::toy_artifact().write(root());
    const VerifiedArtifact artifact = test::open_verified_artifact(root());
    c.change();
    // Counted after the change and before both calls: an equal count afterwards shows that the
    // refusals left no descriptor open.
    const std::size_t descriptors = open_descriptor_count();
    EXPECT_EQ(test::outcome_of([&] { read_declared_payload(artifact, kStage); }), c.expected) << c.name;
    EXPECT_EQ(test::outcome_of([&] { resolve_declared_payload_path(artifact, kStage); }), c.expected) << c.name;
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.name;
    // Removes the altered entry so that a link or an added execute bit cannot carry over into the
    // next case's write.
    fs::remove(stage());
  }
}

TEST_F(DeclaredPayloadsOfToy, KeepsEvaluatorPayloadRootsInsideTheArtifact) {
  const VerifiedArtifact artifact = test::open_verified_artifact(root());
  EXPECT_EQ(resolve_evaluator_payload_root(artifact, root()).payload_root, root());
  // The sibling's text starts with the whole root, as "/tmp/x2" starts with "/tmp/x", so comparing
  // string prefixes instead of path components would let it through.
  const fs::path sibling = root().string() + "2";
  EXPECT_EQ(test::outcome_of([&] { resolve_evaluator_payload_root(artifact, sibling); }),
            test::security("evaluator payload root escapes the artifact root"));
}

}  // namespace
}  // namespace trindle
