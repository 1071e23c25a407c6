// Every entry that opens an artifact by its path (the runtime load through its general body and
// through the bootstrap fast path, the exact-section readers, the on-the-fly load that reads the
// process seed beneath the root it found) finds the artifact's root through real directories: a
// directory on the path swapped for a link to another artifact, for a moment or over and over, is
// refused and never loads the other artifact.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "artifact/name_swapper.hpp"
#include "artifact/open_manifest.hpp"
#include "common/error.hpp"
#include "engine/recurrence/load/recurrence_kind_loader.hpp"
#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/exact_sections.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "support/on_the_fly_artifact_generator.hpp"
#include "support/recurrence_artifact_generator.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

namespace fs = std::filesystem;
using test::GluonRecurrenceStrategy;

// What an entry gives for a path: what tells the artifact it read apart.
using Entry = std::function<std::string(const fs::path&)>;

std::string loaded(const fs::path& path) {
  const std::unique_ptr<NativeRuntime> runtime = load_native_runtime(path, std::nullopt);
  return "root " + runtime->loader_text() + " id " + runtime->artifact_id();
}

std::string sections(const fs::path& path) {
  const RecurrenceExactSections read = read_recurrence_exact_sections(path, "gg_gg");
  return "strategy " + read.strategy + " layout " + read.runtime_layout_digest;
}

std::string outcome(const Entry& entry, const fs::path& path) {
  try {
    return entry(path);
  } catch (const TrindleError& error) {
    return std::string(error_kind_name(error.kind())) + " " + error.message();
  }
}

// The action run just before and just after the path is resolved to the root, and the count of
// resolutions begun.
std::function<void()> g_before_resolution;
std::function<void()> g_after_resolution;
int g_resolutions = 0;

// Under "up" the artifacts opened, under "other" artifacts of the same process built another way:
// recurrence artifacts, once plain and once ready for the bootstrap fast path, and an on-the-fly
// one; "up-link" leads to "other".
class ArtifactPathSwap : public ::testing::Test {
 protected:
  ArtifactPathSwap() {
    for (const auto& [directory, strategy] : {std::pair{"up", GluonRecurrenceStrategy::TopologyReplay},
                                              std::pair{"other", GluonRecurrenceStrategy::AllFlowUnion}}) {
      test::RecurrenceArtifactSpec spec;
      spec.strategy = strategy;
      test::write_recurrence_artifact(dir_ / directory / "plain", spec);
      test::write_bootstrapped_recurrence_artifact(dir_ / directory / "bootstrapped", spec,
                                                   test::BootstrapImageSource::Built);
    }
    test::write_on_the_fly_artifact(dir_ / "up" / "on-the-fly", {});
    test::OnTheFlyArtifactSpec full;
    full.color_accuracy = "full";
    test::write_on_the_fly_artifact(dir_ / "other" / "on-the-fly", full);
    fs::create_directory_symlink(dir_ / "other", dir_ / "up-link");
  }
  ~ArtifactPathSwap() override {
    artifact_manifest_testing::set_resolve_hook(nullptr);
    artifact_manifest_testing::set_resolved_hook(nullptr);
    g_before_resolution = nullptr;
    g_after_resolution = nullptr;
  }

  struct Case {
    const char* name;
    Entry entry;
    fs::path path;
  };
  std::vector<Case> cases() const {
    return {{"runtime load", loaded, dir_ / "up" / "plain"},
            {"runtime load by the bootstrap fast path", loaded, dir_ / "up" / "bootstrapped"},
            {"recurrence exact sections", sections, dir_ / "up" / "plain" / "artifact.json"},
            {"on-the-fly runtime load", loaded, dir_ / "up" / "on-the-fly"}};
  }
  bool exchange() const { return test::exchange_names(dir_ / "up", dir_ / "up-link"); }

  test::TempDir dir_;
};

// "up" swapped for the link just before the path is resolved and back just after: at the runtime
// load's first resolution (its bootstrap probe), at its second (the general body, the on-the-fly
// load's too), and at the one resolution of the fast path and of the exact-section reader.
TEST_F(ArtifactPathSwap, ASwapAroundTheResolutionIsRefused) {
  artifact_manifest_testing::set_resolve_hook([] { g_before_resolution(); });
  artifact_manifest_testing::set_resolved_hook([] { g_after_resolution(); });
  const struct {
    Case c;
    int resolution;  // the one swapped around, counted from 1
  } swaps[] = {{cases()[0], 1}, {cases()[0], 2}, {cases()[1], 1}, {cases()[2], 1}, {cases()[3], 2}};
  for (const auto& [c, resolution] : swaps) {
    SCOPED_TRACE(testing::Message() << c.name << ", resolution " << resolution);
    g_resolutions = 0;
    g_before_resolution = [&, at = resolution] {
      if (++g_resolutions == at) {
        ASSERT_TRUE(exchange());
      }
    };
    g_after_resolution = [&, at = resolution] {
      if (g_resolutions == at) {
        ASSERT_TRUE(exchange());
      }
    };
    EXPECT_EQ(outcome(c.entry, c.path),
              "Security artifact path " + c.path.native() + " contains a symlink at " + (dir_ / "up").native());
  }
}

// "up" exchanged with the link without pause: whatever a call reads is its own artifact, whole; a
// call that meets a swapped name fails (a link met, or a file the checks saw change).
TEST_F(ArtifactPathSwap, RacingSwapsNeverLoadTheOtherArtifact) {
  if (!exchange()) GTEST_SKIP() << "names cannot be exchanged here";
  ASSERT_TRUE(exchange());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string own = c.entry(c.path);
    std::map<std::string, int> read;
    {
      const test::NameSwapper swapper(dir_ / "up", dir_ / "up-link");
      test::attempt_for(2000, std::chrono::milliseconds(1500), [&] {
        try {
          ++read[c.entry(c.path)];
        } catch (const TrindleError&) {
        }
      });
    }
    for (const auto& [got, count] : read) EXPECT_EQ(got, own) << count << " calls";
  }
}

}  // namespace
}  // namespace trindle
