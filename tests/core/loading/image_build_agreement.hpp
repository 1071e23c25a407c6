// The agreement of the bootstrap image build with the load through execution.json on one generated
// artifact, for the property tests that edit what the artifact holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/loading/runtime_load.hpp"
#include "engine/native_runtime/native_runtime.hpp"
#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "recurrence/bootstrap/bootstrap_image.hpp"
#include "support/gluon_artifact_points.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle::test {

// An edit of the bootstrap-ready artifact under the root it is given, before its image is built.
using ArtifactEdit = std::function<void(const std::filesystem::path&)>;

// The values of `runtime` at `points`, or its failure.
inline std::pair<Outcome, std::vector<double>> gluon_route_values(NativeRuntime* runtime,
                                                                  const GluonArtifactPoints& points,
                                                                  std::uint32_t gluons) {
  std::vector<double> values;
  if (runtime == nullptr) return {ok(), values};
  const Outcome run = outcome_of([&] { values = evaluate_gluon_routes(*runtime, points, gluons); });
  return {run, values};
}

// What an artifact writer wrote: the process whose image is built, its gluons, and whether the
// artifact is a process set (whose default process is that process).
struct WrittenForImage {
  std::string process_key;
  std::uint32_t gluons = 0;
  bool process_set = false;
};
// Writes a bootstrap-ready artifact under the root it is given; none when the generator refused to
// write it.
using ArtifactWriter = std::function<std::optional<WrittenForImage>(const std::filesystem::path&)>;

// The artifact of `spec`, made ready for the fast path.
inline ArtifactWriter bootstrap_ready_writer(const RecurrenceArtifactSpec& spec) {
  return [spec](const std::filesystem::path& root) -> std::optional<WrittenForImage> {
    std::optional<GeneratedRecurrenceArtifact> written;
    if (outcome_of([&] { written.emplace(write_recurrence_artifact(root, spec)); }) != ok()) return std::nullopt;
    make_recurrence_artifact_bootstrap_ready(root);
    return WrittenForImage{written->process_key, spec.gluons, false};
  };
}

// Writes an artifact with `write`, then makes `edit` of it; loads its process through
// execution.json and builds its image; the outcomes agree, and a built image loads and evaluates as
// the load does (`evaluate_gluon_routes` at `points`, bit for bit). Gives the outcome, none when
// the generator refused the edit.
inline std::optional<Outcome> check_image_build_agreement(const ArtifactWriter& write, const GluonArtifactPoints& points,
                                                          const ArtifactEdit& edit = nullptr) {
  TempDir dir;
  const std::optional<WrittenForImage> written = write(dir.path());
  if (!written) return std::nullopt;
  if (edit) edit(dir.path());
  const std::string& key = written->process_key;
  std::unique_ptr<NativeRuntime> general;
  const Outcome loaded = outcome_of([&] { general = load_runtime_from_artifact(dir.path(), key); });
  std::vector<std::uint8_t> image;
  const Outcome built = outcome_of([&] { image = build_recurrence_bootstrap_image_of(dir.path(), key); });
  EXPECT_EQ(built, loaded);
  if (built != ok() || loaded != ok()) return built;
  declare_recurrence_bootstrap_image(dir.path(), key, image);
  std::unique_ptr<NativeRuntime> fast;
  EXPECT_EQ(outcome_of([&] { fast = load_from_recurrence_bootstrap(dir.path(), key, *built_recurrence_bootstrap_decoder()); }),
            ok());
  if (fast == nullptr) return built;
  EXPECT_EQ(gluon_route_values(fast.get(), points, written->gluons),
            gluon_route_values(general.get(), points, written->gluons));
  return built;
}

inline std::optional<Outcome> check_image_build_agreement(const RecurrenceArtifactSpec& spec,
                                                          const GluonArtifactPoints& points,
                                                          const ArtifactEdit& edit = nullptr) {
  return check_image_build_agreement(bootstrap_ready_writer(spec), points, edit);
}

// Writes an artifact with `write`, builds its process's image and declares it, and makes `edit` of
// a field the image does not carry (before the image is built when `before_image`): the load of the
// process takes the fast path and loads; the load without a request takes it too and agrees bit for
// bit, or, of a process set, whose default process only "artifact.json" names, answers as the load
// through "artifact.json" does. Gives the outcome of the load of the process through
// "artifact.json" of the edited artifact, none when the generator refused the edit.
inline std::optional<Outcome> check_imaged_loads_agreement(const ArtifactWriter& write, const GluonArtifactPoints& points,
                                                           const ArtifactEdit& edit, bool before_image = false) {
  TempDir dir;
  const std::optional<WrittenForImage> written = write(dir.path());
  if (!written) return std::nullopt;
  if (before_image) edit(dir.path());
  const std::string& key = written->process_key;
  std::vector<std::uint8_t> image;
  EXPECT_EQ(outcome_of([&] { image = build_recurrence_bootstrap_image_of(dir.path(), key); }), ok());
  if (image.empty()) return std::nullopt;
  declare_recurrence_bootstrap_image(dir.path(), key, image);
  if (!before_image) edit(dir.path());
  const Outcome loaded = outcome_of([&] { (void)load_runtime_from_artifact(dir.path(), key); });
  std::unique_ptr<NativeRuntime> by_default, requested, general_default;
  const Outcome default_outcome = outcome_of([&] { by_default = load_native_runtime(dir.path(), std::nullopt); });
  EXPECT_EQ(outcome_of([&] { requested = load_native_runtime(dir.path(), key); }), ok());
  NativeRuntime* expected = requested.get();
  if (written->process_set) {
    EXPECT_EQ(default_outcome, outcome_of([&] { general_default = load_runtime_from_artifact(dir.path(), std::nullopt); }));
    expected = general_default.get();
  } else {
    EXPECT_EQ(default_outcome, ok());
  }
  EXPECT_EQ(gluon_route_values(by_default.get(), points, written->gluons),
            gluon_route_values(expected, points, written->gluons));
  return loaded;
}

// What the trials of one edit kind came to.
struct AgreementTally {
  std::uint32_t unwritten = 0;  // the generator's own validation refused the edit
  std::uint32_t refused = 0;
  std::uint32_t built = 0;

  void count(const std::optional<Outcome>& outcome) {
    if (!outcome) {
      ++unwritten;
    } else {
      ++(*outcome == ok() ? built : refused);
    }
  }
};

}  // namespace trindle::test
