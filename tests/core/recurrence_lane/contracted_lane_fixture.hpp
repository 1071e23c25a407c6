// Contracted-colour recurrence lanes built from the gluon plans of the test generator, the
// metadata their evaluations read, and the amplitudes their runtime computes on its own.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/recurrence/lane/recurrence_lane.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"

namespace trindle::test {

// A lane of `parts` with the colour contraction and the public helicity of each resolved
// helicity, its executors from `pack`, no parameters and no companion.
inline DirectRecurrenceLane build_contracted_gluon_lane(const GluonKernelPack& pack, DirectRecurrencePlanParts parts,
                                                        std::vector<std::uint64_t> resolved_public_helicity,
                                                        RecurrenceColorContraction contraction) {
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(std::move(parts));
  DirectExecutorBinding binding = pack.bind(plan);
  auto pool = std::make_shared<ProcessExecutorPool>();
  pool->catalog.backend = "cpp";
  RecurrenceBoundBackend backend{BoundDirectExecutors{nullptr, nullptr, std::move(binding)}, std::move(pool)};
  return DirectRecurrenceLane::build(std::move(plan), std::move(backend), {}, {}, {},
                                     std::move(resolved_public_helicity), std::move(contraction), std::nullopt);
}

// Adds 2^legs public helicities "h00", "h01", ... (helicity h gives leg k spin +1 when bit k is
// set), each representing itself, with coefficients 0.5, 0.75, 1.0 repeating.
inline void add_gluon_helicities(ResolvedPhysicsMetadata& metadata, std::uint32_t legs) {
  for (std::uint64_t h = 0; h < (std::uint64_t{1} << legs); ++h) {
    Helicity record;
    record.id = fmt::format("h{:02}", h);
    record.index = h;
    record.computed = true;
    record.coefficient = 0.5 + 0.25 * static_cast<double>(h % 3);
    metadata.physics.helicities.push_back(record);
    metadata.helicity_members.push_back({h});
    metadata.helicity_index_by_id.emplace(record.id, h);
  }
}

// The gluon helicities and one contracted colour component "full".
inline ResolvedPhysicsMetadata contracted_gluon_metadata(std::uint32_t legs) {
  ResolvedPhysicsMetadata metadata;
  add_gluon_helicities(metadata, legs);
  metadata.physics.color_components = {ContractedColor{"full", 0, ""}};
  metadata.color_index_by_id = {{"full", 0}};
  return metadata;
}

// One lane call over every point of `kinematics`, no colour selection.
inline std::vector<double> evaluate_gluon_lane(DirectRecurrenceLane& lane, const ResolvedPhysicsMetadata& metadata,
                                               const PartonPoints& kinematics, double normalization,
                                               RecurrenceHelicitySelection selection = std::nullopt) {
  const std::uint64_t points = kinematics.points.size();
  const ValidatedMomentumView view = MomentumBatch::validated_view(
      kinematics.point_major, points, kinematics.points.front().size(), std::nullopt);
  std::vector<double> output(points, std::nan(""));
  lane.evaluate({&metadata, {}, normalization}, view, selection, std::nullopt, output);
  return output;
}

// The point-major momenta of points [start, start + count) of `kinematics`.
inline std::span<const double> parton_tile(const PartonPoints& kinematics, std::uint64_t start, std::uint64_t count) {
  const std::uint64_t values = kinematics.points.front().size() * 4;
  return std::span<const double>(kinematics.point_major).subspan(start * values, count * values);
}

// Tile point p's amplitude at every destination of a direct run of the lane's own runtime, for
// points [start, start + count): [destination][p].
inline std::vector<std::vector<std::complex<double>>> direct_run_amplitudes(DirectRecurrenceLane& lane,
                                                                            const PartonPoints& kinematics,
                                                                            std::uint64_t start, std::uint64_t count) {
  const DirectRecurrenceOutput out = run_direct_plan_contracted_unprofiled(
      lane.runtime(), static_cast<std::uint32_t>(count), parton_tile(kinematics, start, count));
  std::vector<std::vector<std::complex<double>>> amplitudes(out.amplitude_destination_count);
  for (std::uint32_t d = 0; d < out.amplitude_destination_count; ++d) {
    for (std::uint32_t p = 0; p < count; ++p) amplitudes[d].push_back(parton_amplitude(out, d, p));
  }
  return amplitudes;
}

// Colour sums per point and what each is measured against: the sum of its terms' magnitudes.
struct ColourSumExpectation {
  std::vector<double> values;
  std::vector<double> scales;

  explicit ColourSumExpectation(std::size_t points) : values(points, 0.0), scales(points, 0.0) {}

  // Adds weight × Σ_{l, r} conj(A_l) M(l, r) A_r over `locals` colour groups to point `point`.
  template <typename Amplitude, typename Matrix>
  void add(std::size_t point, double weight, std::uint32_t locals, Amplitude amplitude, Matrix matrix) {
    for (std::uint32_t l = 0; l < locals; ++l) {
      for (std::uint32_t r = 0; r < locals; ++r) {
        const double term = weight * (std::conj(amplitude(l)) * matrix(l, r) * amplitude(r)).real();
        values[point] += term;
        scales[point] += std::abs(term);
      }
    }
  }
};

}  // namespace trindle::test
