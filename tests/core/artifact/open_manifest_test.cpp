#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "artifact/name_swapper.hpp"
#include "artifact/open_manifest.hpp"
#include "common/error.hpp"
#include "support/artifact_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"
#include "support/sanitized.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::edited;
using test::TempDir;
using test::valid_manifest_json;
using test::write_artifact;

using test::failure;
using test::Outcome;

Outcome open_outcome(const fs::path& path) {
  return test::outcome_of([&] { open_artifact_manifest(path); });
}

TEST(ArtifactOpen, OpensByDirectoryOrManifestPath) {
  TempDir dir;
  write_artifact(dir / "a", valid_manifest_json());
  const OpenedArtifactManifest by_directory = open_artifact_manifest(dir / "a");
  EXPECT_EQ(by_directory.artifact_root, dir / "a");
  EXPECT_EQ(by_directory.manifest_path, dir / "a" / "artifact.json");
  EXPECT_EQ(by_directory.manifest.processes.size(), 2u);
  const OpenedArtifactManifest by_file = open_artifact_manifest(dir / "a" / "." / "artifact.json");
  EXPECT_EQ(by_file.artifact_root, dir / "a");
  EXPECT_EQ(by_file.manifest, by_directory.manifest);
}

TEST(ArtifactOpen, DocumentChecksInOrder) {
  const std::string good = valid_manifest_json();
  const std::string identity = R"({"kind": "velmorra-runtime-payload-identity", "schema_version": 1})";
  const std::string identity_member = R"("artifact_identity": )" + identity;
  const struct {
    std::string manifest;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {"", "could not parse artifact manifest {m} as JSON: EOF while parsing a value at line 1 column 1",
       ErrorKind::Serialization},
      {good + "x",
       "could not parse artifact manifest {m} as JSON: trailing characters at line " +
           std::to_string(std::count(good.begin(), good.end(), '\n') + 1) + " column 1",
       ErrorKind::Serialization},
      // The schema gate.
      {edited(good, R"("schema_version": 3)", R"("schema_version": 1)"),
       "process artifact schema v1 is unsupported and unsafe to migrate; regenerate it with `velmorra generate` to "
       "produce schema v3",
       ErrorKind::Compatibility},
      {edited(good, R"("schema_version": 3)", R"("schema_version": 2)"),
       "process artifact schema v2 is unsupported and unsafe to migrate; regenerate it with `velmorra generate` to "
       "produce schema v3",
       ErrorKind::Compatibility},
      {edited(good, R"("schema_version": 3)", R"("schema_version": 4)"),
       "unsupported process artifact schema 4; this runtime requires schema v3", ErrorKind::Compatibility},
      {edited(good, R"("schema_version": 3)", R"("schema_version": "3")"),
       "unsupported process artifact schema 0; this runtime requires schema v3", ErrorKind::Compatibility},
      {edited(good, R"("schema_version": 3)", R"("schema_version": 3.0)"),
       "unsupported process artifact schema 0; this runtime requires schema v3", ErrorKind::Compatibility},
      {edited(good, R"("schema_version": 3,)", ""),
       "unsupported process artifact schema 0; this runtime requires schema v3", ErrorKind::Compatibility},
      {"[3]", "unsupported process artifact schema 0; this runtime requires schema v3", ErrorKind::Compatibility},
      // The schema gate runs before the identity check.
      {edited(edited(good, R"("schema_version": 3)", R"("schema_version": 2)"), identity_member, R"("x": 1)"),
       "process artifact schema v2 is unsupported and unsafe to migrate; regenerate it with `velmorra generate` to "
       "produce schema v3",
       ErrorKind::Compatibility},
      // The identity contract.
      {edited(good, identity_member, R"("x": 1)"),
       "artifact predates the required runtime-payload identity contract; regenerate it with the current VelMorra",
       ErrorKind::Compatibility},
      {edited(good, identity_member, ""),
       "artifact predates the required runtime-payload identity contract; regenerate it with the current VelMorra",
       ErrorKind::Compatibility},
      {edited(good, identity, "[]"),
       "artifact predates the required runtime-payload identity contract; regenerate it with the current VelMorra",
       ErrorKind::Compatibility},
      {edited(good, identity, R"({"kind": "velmorra-runtime-payload-identity", "schema_version": 1, "x": 0})"),
       "artifact uses an unsupported artifact identity contract; regenerate it with the current VelMorra",
       ErrorKind::Compatibility},
      {edited(good, identity, R"({"kind": "Velmorra-runtime-payload-identity", "schema_version": 1})"),
       "artifact uses an unsupported artifact identity contract; regenerate it with the current VelMorra",
       ErrorKind::Compatibility},
      {edited(good, identity, R"({"kind": "velmorra-runtime-payload-identity", "schema_version": 1.0})"),
       "artifact uses an unsupported artifact identity contract; regenerate it with the current VelMorra",
       ErrorKind::Compatibility},
      // Explicit keys.
      {edited(good, R"(, "api_bundle_path": null)", ""),
       "runtime.api_bundle_path is required and must be a relative path or null", ErrorKind::Artifact},
      {edited(good, R"("payloads": [)",
              R"("payloads": [{"path": "p", "role": "runtime-physics", "media_type": "t", "size_bytes": 1, "sha256": "s", "executable": false, "target": null},)"),
       "payloads[0].target may be omitted but may not be null", ErrorKind::Artifact},
      {edited(good, R"("dependencies": [])",
              R"("dependencies": [7, {"name": "a", "version": "1", "source": "s", "license": "l", "patch_sha256": null}])"),
       "dependencies[1].patch_sha256 may be omitted but may not be null", ErrorKind::Artifact},
      // The strict typed read sees what the generic value collapsed.
      {edited(good, R"("kind": "velmorra-process-set",)",
              R"("kind": "velmorra-process-set", "kind": "velmorra-process-set",)"),
       "artifact manifest {m} does not conform to schema v3: duplicate field `kind` at line 3 column 35",
       ErrorKind::Serialization},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_artifact(dir.path(), c.manifest);
    std::string expected = c.message;
    if (const auto at = expected.find("{m}"); at != std::string::npos) {
      expected.replace(at, 3, (dir / "artifact.json").string());
    }
    EXPECT_EQ(open_outcome(dir.path()), failure(c.kind, expected));
  }
}

TEST(ArtifactOpen, PathResolution) {
  TempDir dir;
  const std::string good = valid_manifest_json();
  write_artifact(dir / "ok", good);
  test::write_file(dir / "ok" / "Artifact.json", good);
  fs::create_directories(dir / "nested" / "artifact.json");
  fs::create_directories(dir / "empty");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(dir / "ok", dir / "link");
  fs::create_directories(dir / "linked_manifest");
  fs::create_symlink(dir / "ok" / "artifact.json", dir / "linked_manifest" / "artifact.json");
  const std::string d = dir.path().string();
  const std::string nul(1, '\0');

  const struct {
    fs::path path;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {dir / "missing", "could not inspect artifact path " + d + "/missing: No such file or directory (os error 2)",
       ErrorKind::Artifact},
      {dir / "ok" / "Artifact.json", "artifact manifest must be named artifact.json", ErrorKind::Artifact},
      {dir / "empty", "artifact directory does not contain artifact.json", ErrorKind::Artifact},
      {dir / "nested", "artifact manifest " + d + "/nested/artifact.json is not a regular file", ErrorKind::Security},
      {dir / "fifo", "artifact path " + d + "/fifo is neither a regular file nor a directory", ErrorKind::Security},
      {dir / "link" / "artifact.json", "artifact path " + d + "/link/artifact.json contains a symlink at " + d + "/link",
       ErrorKind::Security},
      {dir / "linked_manifest",
       "artifact path " + d + "/linked_manifest/artifact.json contains a symlink at " + d + "/linked_manifest/artifact.json",
       ErrorKind::Security},
      {fs::path(d + "/ok" + nul + "x"),
       "could not inspect artifact path " + d + "/ok" + nul + "x: file name contained an unexpected NUL byte",
       ErrorKind::Artifact},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_outcome(c.path), failure(c.kind, c.message));
  }
}

// Runs the installed action in the window between the named checks of "artifact.json" and its open.
std::function<void()> g_before_open;

// And the one just after that open returns.
std::function<void()> g_after_open;

// And the ones just before and just after the path is resolved to the artifact root.
std::function<void()> g_before_resolution;
std::function<void()> g_after_resolution;

// The artifact "a" and, to swap in for it, "outside" (a manifest told apart by its default process).
class ArtifactManifestSwap : public ::testing::Test {
 protected:
  ArtifactManifestSwap() {
    write_artifact(dir_ / "a", valid_manifest_json());
    write_artifact(dir_ / "outside", outside_manifest());
  }
  ~ArtifactManifestSwap() override {
    artifact_manifest_testing::set_open_hook(nullptr);
    artifact_manifest_testing::set_opened_hook(nullptr);
    artifact_manifest_testing::set_resolve_hook(nullptr);
    artifact_manifest_testing::set_resolved_hook(nullptr);
    g_before_open = nullptr;
    g_after_open = nullptr;
    g_before_resolution = nullptr;
    g_after_resolution = nullptr;
  }
  static std::string outside_manifest() {
    return edited(valid_manifest_json(), R"("default_process_id": "uu_ddx")", R"("default_process_id": "gg_ttx")");
  }
  static void around_resolution(std::function<void()> before, std::function<void()> after) {
    g_before_resolution = std::move(before);
    g_after_resolution = std::move(after);
    artifact_manifest_testing::set_resolve_hook([] { g_before_resolution(); });
    artifact_manifest_testing::set_resolved_hook([] { g_after_resolution(); });
  }
  static void before_open(std::function<void()> action) {
    g_before_open = std::move(action);
    artifact_manifest_testing::set_open_hook([] { g_before_open(); });
  }
  static void after_open(std::function<void()> action) {
    g_after_open = std::move(action);
    artifact_manifest_testing::set_opened_hook([] { g_after_open(); });
  }
  std::string manifest() const { return (dir_ / "a" / "artifact.json").native(); }

  TempDir dir_;
};

// A manifest swapped after its named checks is refused as those checks refuse it; a FIFO does
// not block the open.
TEST_F(ArtifactManifestSwap, SwappedManifestsAreRefused) {
  const fs::path path = dir_ / "a" / "artifact.json";
  const struct {
    const char* name;
    std::function<void()> swap;
    Outcome outcome;
  } cases[] = {
      {"fifo",
       [&] { ASSERT_TRUE(fs::remove(path)); ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       failure(ErrorKind::Security, "artifact manifest " + manifest() + " is not a regular file")},
      {"link to a manifest outside",
       [&] { ASSERT_TRUE(fs::remove(path)); fs::create_symlink(dir_ / "outside" / "artifact.json", path); },
       failure(ErrorKind::Security, "artifact path " + manifest() + " contains a symlink at " + manifest())},
      {"directory swapped for a link",
       [&] {
         fs::rename(dir_ / "a", dir_ / "moved");
         fs::create_directory_symlink(dir_ / "outside", dir_ / "a");
       },
       failure(ErrorKind::Security, "artifact path " + manifest() + " contains a symlink at " + (dir_ / "a").native())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    before_open(c.swap);
    EXPECT_EQ(open_outcome(dir_ / "a"), c.outcome);
    artifact_manifest_testing::set_open_hook(nullptr);
    fs::remove_all(dir_ / "a");
    fs::remove_all(dir_ / "moved");
    write_artifact(dir_ / "a", valid_manifest_json());
  }
}

// Swapped for a link just before the open and back just after it, a name on the path is refused
// as the named check refuses it; a file renamed into place after the named checks is not read.
TEST_F(ArtifactManifestSwap, SwapsAroundTheOpenAreRefused) {
  const fs::path path = dir_ / "a" / "artifact.json";
  fs::create_directory_symlink(dir_ / "outside", dir_ / "a-link");
  fs::create_symlink(dir_ / "outside" / "artifact.json", dir_ / "a" / "link.json");
  const auto exchange = [](fs::path one, fs::path other) {
    return [=] { ASSERT_TRUE(test::exchange_names(one, other)); };
  };
  const struct {
    const char* name;
    std::function<void()> before;
    std::function<void()> after;
    Outcome outcome;
  } cases[] = {
      {"the directory", exchange(dir_ / "a", dir_ / "a-link"), exchange(dir_ / "a", dir_ / "a-link"),
       failure(ErrorKind::Security, "artifact path " + manifest() + " contains a symlink at " + (dir_ / "a").native())},
      {"the manifest", exchange(path, dir_ / "a" / "link.json"), exchange(path, dir_ / "a" / "link.json"),
       failure(ErrorKind::Security, "artifact path " + manifest() + " contains a symlink at " + manifest())},
      {"a manifest renamed into place",
       [&] {
         fs::copy_file(dir_ / "outside" / "artifact.json", dir_ / "a" / "next.json");
         fs::rename(dir_ / "a" / "next.json", path);
       },
       [] {}, failure(ErrorKind::Security, "artifact manifest " + manifest() + " was replaced while being opened")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    before_open(c.before);
    after_open(c.after);
    EXPECT_EQ(open_outcome(dir_ / "a"), c.outcome);
  }
}

// "root {artifact root} default {default process}", or the kind and message of the error the
// opening of `path` ends with.
std::string opened_outcome(const fs::path& path) {
  try {
    const OpenedArtifactManifest opened = open_artifact_manifest(path);
    return "root " + opened.artifact_root.native() + " default " + opened.manifest.default_process_id.value_or("");
  } catch (const TrindleError& error) {
    return std::string(error_kind_name(error.kind())) + " " + error.message();
  }
}

// Swapped for a link to another artifact just before the path is resolved to the root and back
// just after, a directory on the path is refused as the named check refuses it: the root is never
// the other artifact's, whether the path names the directory or its manifest.
TEST_F(ArtifactManifestSwap, SwapsAroundTheResolutionAreRefused) {
  write_artifact(dir_ / "up" / "a", valid_manifest_json());
  write_artifact(dir_ / "other" / "a", outside_manifest());
  fs::create_directory_symlink(dir_ / "outside", dir_ / "a-link");
  fs::create_directory_symlink(dir_ / "other", dir_ / "up-link");
  const auto refused = [](const fs::path& path, const fs::path& link) {
    return "Security artifact path " + path.native() + " contains a symlink at " + link.native();
  };
  const struct {
    fs::path path;
    fs::path swapped;
    fs::path link;
  } cases[] = {
      {dir_ / "a", dir_ / "a", dir_ / "a-link"},
      {dir_ / "a" / "artifact.json", dir_ / "a", dir_ / "a-link"},
      {dir_ / "up" / "a", dir_ / "up", dir_ / "up-link"},
      {dir_ / "up" / "a" / "artifact.json", dir_ / "up", dir_ / "up-link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.native());
    const auto exchange = [&] { ASSERT_TRUE(test::exchange_names(c.swapped, c.link)); };
    around_resolution(exchange, exchange);
    EXPECT_EQ(opened_outcome(c.path), refused(c.path, c.swapped));
  }
}

// With the directory, a directory above it or the manifest exchanged without pause for a link to
// another artifact's, the root found is never the other artifact's nor paired with its manifest,
// and a link met on the way is the named check's refusal.
TEST_F(ArtifactManifestSwap, RacingSwapsNeverReachAnOutsideArtifact) {
  write_artifact(dir_ / "up" / "a", valid_manifest_json());
  write_artifact(dir_ / "other" / "a", outside_manifest());
  fs::create_directory_symlink(dir_ / "outside", dir_ / "a-link");
  fs::create_directory_symlink(dir_ / "other", dir_ / "up-link");
  fs::create_symlink(dir_ / "outside" / "artifact.json", dir_ / "a" / "link.json");
  if (!test::exchange_names(dir_ / "a", dir_ / "a-link")) GTEST_SKIP() << "names cannot be exchanged here";
  ASSERT_TRUE(test::exchange_names(dir_ / "a", dir_ / "a-link"));
  const struct {
    const char* name;
    fs::path root;  // the artifact opened
    fs::path path;  // exchanged with `link`
    fs::path link;
  } swaps[] = {{"the directory", dir_ / "a", dir_ / "a", dir_ / "a-link"},
               {"a directory above it", dir_ / "up" / "a", dir_ / "up", dir_ / "up-link"},
               {"the manifest", dir_ / "a", dir_ / "a" / "artifact.json", dir_ / "a" / "link.json"}};
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    const std::string root = swap.root.native();
    const std::string manifest = (swap.root / "artifact.json").native();
    const std::string swapped = swap.path.native();
    const std::set<std::string> allowed = {
        "root " + root + " default uu_ddx",
        "Security artifact path " + root + " contains a symlink at " + swapped,
        "Security artifact path " + manifest + " contains a symlink at " + swapped,
        // The named checks inspected the manifest through the link, the open reached the real one.
        "Security artifact manifest " + manifest + " was replaced while being opened",
    };
    std::map<std::string, int> seen;
    {
      const test::NameSwapper swapper(swap.path, swap.link);
      test::attempt_for(2000, std::chrono::milliseconds(500), [&] { ++seen[opened_outcome(swap.root)]; });
    }
    for (const auto& [outcome, count] : seen) EXPECT_TRUE(allowed.contains(outcome)) << count << " x " << outcome;
  }
}

// Memory that runs out while the manifest is read is the read's own error, not a crash.
TEST(ArtifactOpen, AllocationFailureIsAReadError) {
  if (test::sanitized()) GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
  TempDir dir;
  write_artifact(dir / "big", valid_manifest_json());
  const fs::path path = dir / "big" / "artifact.json";
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{3} << 30), 0);  // sparse
  const Outcome expected =
      failure(ErrorKind::Artifact, "could not read artifact manifest " + path.native() + ": memory allocation failed");
  // In a child process whose address space is limited to 1 GiB.
  const auto limited_open = [&] {
    const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    const Outcome got = open_outcome(dir / "big");
    if (!(got == expected)) {
      std::fprintf(stderr, "%s: %s\n", got.kind.c_str(), got.message.c_str());
      std::_Exit(1);
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(limited_open(), ::testing::ExitedWithCode(0), "");
}

TEST(ArtifactOpen, RelativePathsResolveAgainstTheWorkingDirectory) {
  TempDir dir;
  write_artifact(dir / "rel", valid_manifest_json());
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  const Outcome missing = open_outcome("nowhere/rel");
  const OpenedArtifactManifest opened = open_artifact_manifest("rel");
  fs::current_path(saved);
  EXPECT_EQ(missing.message, "could not inspect artifact path nowhere/rel: No such file or directory (os error 2)");
  EXPECT_EQ(opened.artifact_root, dir / "rel");
}

// The root is the directory the path leads to through real directories, absolute and without "."
// or ".." components, whichever way the path names it.
TEST(ArtifactOpen, TheRootIsTheCanonicalDirectoryThePathLeadsTo) {
  TempDir dir;
  const fs::path root = dir / "rel";
  write_artifact(root, valid_manifest_json());
  fs::create_directories(dir / "sub");
  const struct {
    fs::path working;
    std::string path;
  } cases[] = {
      {dir / "sub", "../rel"},
      {dir / "sub", "./../rel/"},
      {dir / "sub", "../sub/../rel/./artifact.json"},
      {dir / "sub", "../../" + dir.path().filename().native() + "/rel"},
      {dir / "sub", (dir / "sub" / ".." / "rel").native()},
      {dir / "sub", "/.." + root.native()},
      {root, "."},
      {root, "artifact.json"},
      {root, "./artifact.json"},
  };
  const fs::path saved = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::current_path(c.working);
    const std::string got = opened_outcome(c.path);
    fs::current_path(saved);
    EXPECT_EQ(got, "root " + root.native() + " default uu_ddx");
  }
}

}  // namespace
}  // namespace trindle
