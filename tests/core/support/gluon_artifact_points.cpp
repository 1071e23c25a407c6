#include "support/gluon_artifact_points.hpp"

#include <complex>
#include <cstddef>
#include <vector>

#include "recurrence/exact/exact_rational.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/parton_kinematics.hpp"
#include "support/recurrence_artifact_generator.hpp"

namespace trindle::test {

GluonArtifactPoints gluon_artifact_points(std::uint32_t gluons, std::uint32_t points, std::uint32_t seed) {
  const PartonPoints kinematics = parton_points(gluons, points, seed);
  GluonArtifactPoints out{parton_physical_momenta(kinematics), std::vector<double>(points, 0.0),
                          std::vector<double>(points, 0.0)};
  const std::vector<std::vector<std::uint32_t>> orderings = gluon_orderings(gluons);
  std::vector<std::vector<double>> color(orderings.size());
  for (std::size_t s = 0; s < orderings.size(); ++s) {
    for (const std::vector<std::uint32_t>& t : orderings) {
      const ExactRational c = gluon_color_factor(orderings[s], t);
      color[s].push_back(static_cast<double>(c.numerator) / static_cast<double>(c.denominator));
    }
  }
  for (std::uint32_t p = 0; p < points; ++p) {
    for (std::uint32_t h = 0; h < (1U << gluons); ++h) {
      const std::vector<std::int32_t> labels =
          parton_labels(kinematics.points[p], gluon_helicity_states(gluons, h));
      std::vector<std::complex<double>> amplitudes;
      for (const std::vector<std::uint32_t>& ordering : orderings) {
        out.expected[p] += parke_taylor_square(kinematics.points[p], ordering, labels);
        amplitudes.push_back(parke_taylor_amplitude(kinematics.points[p], ordering, labels));
      }
      for (std::size_t s = 0; s < orderings.size(); ++s) {
        for (std::size_t t = 0; t < orderings.size(); ++t) {
          out.full_color[p] += color[s][t] * (std::conj(amplitudes[s]) * amplitudes[t]).real();
        }
      }
    }
  }
  return out;
}

std::vector<double> evaluate_loaded_gluons(NativeRuntime& runtime, const GluonArtifactPoints& points) {
  std::vector<double> values(points.expected.size(), -1.0);
  EvaluateRequest request;
  request.momenta = points.momenta;
  request.point_count = points.expected.size();
  runtime.evaluate(request, values);
  return values;
}

}  // namespace trindle::test
