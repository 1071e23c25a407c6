// The agreement of the bootstrap image build with the load through execution.json on one generated
// artifact, for the property tests that edit what the artifact holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

// Writes the artifact of `spec` ready for the fast path; loads it through execution.json and
// builds its image; the outcomes agree, and a built image loads and evaluates as the load does
// (`evaluate_gluon_routes` at `points`, bit for bit). Gives the outcome, none when the generator
// refused the edit.
inline std::optional<Outcome> check_image_build_agreement(const RecurrenceArtifactSpec& spec,
                                                          const GluonArtifactPoints& points) {
  TempDir dir;
  std::optional<GeneratedRecurrenceArtifact> written;
  if (outcome_of([&] { written.emplace(write_recurrence_artifact(dir.path(), spec)); }) != ok()) return std::nullopt;
  make_recurrence_artifact_bootstrap_ready(dir.path());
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
  std::vector<double> general_values, fast_values;
  const Outcome general_run = outcome_of([&] { general_values = evaluate_gluon_routes(*general, points, spec.gluons); });
  const Outcome fast_run = outcome_of([&] { fast_values = evaluate_gluon_routes(*fast, points, spec.gluons); });
  EXPECT_EQ(fast_run, general_run);
  EXPECT_EQ(fast_values, general_values);
  return built;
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
