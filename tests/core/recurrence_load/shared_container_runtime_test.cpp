// Two processes bound to one topology-replay runtime container: the second names the first's legs
// 0 and 1 exchanged, leg 1 crossed (momentum and helicity signs -1). Each loads its own plan from
// the shared container; through the direct runtime both give the same amplitudes for the same
// physical kinematics, every replayed ordering.
#include <complex>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine/recurrence/load/runtime_container.hpp"
#include "engine/recurrence/load/process_remap.hpp"
#include "artifact/evaluator_test_support.hpp"
#include "support/direct_plan_builder.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"
#include "support/recurrence_runtime_writer.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

std::vector<std::int32_t> shared_container_helicities(const DirectRecurrencePlan& plan) {
  return {plan.public_helicities().begin(), plan.public_helicities().end()};
}

TEST(SharedRecurrenceContainer, SwappedLegsGiveTheSameAmplitudesThroughTheRuntime) {
  constexpr std::uint32_t kLegs = 4;
  constexpr std::uint32_t kPoints = 3;
  // Spins (-, +, -, +): an MHV configuration, non-zero in every ordering.
  const std::vector<std::int32_t> spins = test::gluon_helicity_states(kLegs, 0b1010);
  const DirectRecurrencePlan root = DirectRecurrencePlan::from_parts(test::gluon_replay_plan_parts(spins));
  const std::vector<std::uint8_t> payload = test::encode_to_bytes(root);

  test::TempDir dir;
  test::EvaluatorArtifact files(dir.path());
  const test::RecurrenceRuntimeRecords first = test::write_recurrence_runtime(files.root(), files.payloads, root, payload);
  RecurrenceProcessRemap swapped = first.binding.remap;
  swapped.source_slots = {1, 0, 2, 3};
  swapped.source_momentum_signs = {1, -1, 1, 1};
  swapped.source_helicity_signs = {1, -1, 1, 1};
  test::RecurrenceRuntimeOptions second_options;
  second_options.process_key = "p2";
  second_options.remap = swapped;
  second_options.runtime_layout =
      apply_process_remap(DirectRecurrencePlan::from_parts(test::gluon_replay_plan_parts(spins)), swapped)
          .runtime_layout_digest();
  second_options.declare_container = false;
  const test::RecurrenceRuntimeRecords second =
      test::write_recurrence_runtime(files.root(), files.payloads, root, payload, second_options);
  ASSERT_EQ(second.container, first.container);

  const VerifiedArtifact artifact = files.open();
  DirectRecurrencePlan first_plan =
      load_recurrence_runtime_container(artifact, first.process_directory, first.context()).plan;
  DirectRecurrencePlan second_plan =
      load_recurrence_runtime_container(artifact, second.process_directory, second.context()).plan;
  // The second process's public helicities: the first's with legs 0 and 1 exchanged, the moved
  // leg's sign flipped.
  const std::vector<std::int32_t> public_first = shared_container_helicities(first_plan);
  EXPECT_EQ(public_first, spins);
  EXPECT_EQ(shared_container_helicities(second_plan),
            (std::vector<std::int32_t>{-public_first[1], public_first[0], public_first[2], public_first[3]}));

  const test::GluonKernelPack pack;
  DirectExecutorBinding first_binding = pack.bind(first_plan);
  DirectExecutorBinding second_binding = pack.bind(second_plan);
  DirectRecurrenceRuntime first_runtime =
      DirectRecurrenceRuntime::create(std::move(first_plan), std::move(first_binding), 4, std::nullopt);
  DirectRecurrenceRuntime second_runtime =
      DirectRecurrenceRuntime::create(std::move(second_plan), std::move(second_binding), 4, std::nullopt);

  // The second process's legs: the first's legs 1 and 0, the first's leg 1 given with the opposite
  // momentum (its crossed direction).
  const test::PartonPoints kinematics = test::parton_points(kLegs, kPoints, 71);
  std::vector<double> exchanged = kinematics.point_major;
  for (std::uint32_t p = 0; p < kPoints; ++p) {
    double* legs = exchanged.data() + std::size_t{p} * kLegs * 4;
    const double* original = kinematics.point_major.data() + std::size_t{p} * kLegs * 4;
    for (std::uint32_t mu = 0; mu < 4; ++mu) {
      legs[mu] = -original[4 + mu];
      legs[4 + mu] = original[mu];
    }
  }
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kLegs);
  for (std::uint32_t flow = 0; flow < orderings.size(); ++flow) {
    SCOPED_TRACE(flow);
    const DirectReplaySelector first_selector = first_runtime.bind_replay_selector(flow);
    const DirectReplaySelector second_selector = second_runtime.bind_replay_selector(flow);
    const DirectRecurrenceOutput a = evaluate_point_major(first_runtime, first_selector, kPoints, kinematics.point_major);
    std::vector<std::complex<double>> expected;
    for (std::uint32_t p = 0; p < kPoints; ++p) expected.push_back(test::parton_amplitude(a, 0, p));
    const DirectRecurrenceOutput b = evaluate_point_major(second_runtime, second_selector, kPoints, exchanged);
    for (std::uint32_t p = 0; p < kPoints; ++p) {
      EXPECT_GT(std::abs(expected[p]), 0.0);
      EXPECT_EQ(test::parton_amplitude(b, 0, p), expected[p]) << p;
      // And the physics: Parke-Taylor of the first process's ordering and labels.
      std::vector<std::int32_t> leg_spins(kLegs);
      for (std::uint32_t s = 0; s < kLegs; ++s) leg_spins[orderings[flow][s]] = spins[s];
      test::expect_parke_taylor(expected[p], kinematics.points[p], orderings[flow],
                                test::parton_labels(kinematics.points[p], leg_spins));
    }
  }
}

}  // namespace
}  // namespace trindle
