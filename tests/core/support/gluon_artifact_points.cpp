/*
 * Builds reference values for gluon tests and collects what a loaded runtime gives at the same
 * points. One seeded set of kinematics feeds both the stored momenta and the Parke-Taylor
 * amplitudes, so the expected sums and the runtime's values refer to identical points. The
 * evaluation helpers take their point count from `expected`, so the points must be generated
 * before they are evaluated.
 */
#include "support/gluon_artifact_points.hpp"

#include <complex>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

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
  // Colour factors do not depend on momenta or spins, so the matrix is built once as doubles and
  // reused for every point and helicity.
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
          // The real part is enough: with a real symmetric colour matrix the (s, t) and (t, s)
          // terms are conjugates, so their imaginary parts cancel in the sum.
          out.full_color[p] += color[s][t] * (std::conj(amplitudes[s]) * amplitudes[t]).real();
        }
      }
    }
  }
  return out;
}

std::vector<double> evaluate_loaded_gluons(NativeRuntime& runtime, const GluonArtifactPoints& points) {
  // A sum of squares cannot be negative, so a value still at -1 shows a point that was not
  // written.
  std::vector<double> values(points.expected.size(), -1.0);
  EvaluateRequest request;
  request.momenta = points.momenta;
  request.point_count = points.expected.size();
  runtime.evaluate(request, values);
  return values;
}

std::vector<double> evaluate_gluon_routes(NativeRuntime& runtime, const GluonArtifactPoints& points,
                                          std::uint32_t gluons) {
  const std::uint64_t n = points.expected.size();
  std::vector<double> values = evaluate_loaded_gluons(runtime, points);
  // The requests hold spans into `one` and `per_point`, so both must outlive evaluate. With 4
  // gluons the name is h9, and points 0, 1 and 4 take helicities 5, 8 and 17 % 16 = 1.
  const std::vector<std::string> one = {fmt::format("h{}", (1U << gluons) / 2 + 1)};
  std::vector<std::uint32_t> per_point(n);
  for (std::uint64_t p = 0; p < n; ++p) per_point[p] = static_cast<std::uint32_t>(3 * p + 5) % (1U << gluons);
  for (int route = 0; route < 2; ++route) {
    std::vector<double> selected(n, -1.0);
    EvaluateRequest request;
    request.momenta = points.momenta;
    request.point_count = n;
    if (route == 0) request.helicities = std::span<const std::string>(one);
    if (route == 1) request.helicity_by_point = std::span<const std::uint32_t>(per_point);
    runtime.evaluate(request, selected);
    values.insert(values.end(), selected.begin(), selected.end());
  }
  return values;
}

}  // namespace trindle::test
