// Points and expected values for gluon recurrence artifacts: physical momenta (incoming legs 0 and
// 1 with positive energy), the sum over every helicity and ordering of the all-outgoing
// Parke-Taylor squares, and the sum over every helicity of the full colour sum; and the evaluation
// of a loaded runtime at them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/native_runtime/native_runtime.hpp"

namespace trindle::test {

// Full colour: the sum over every helicity of Σ_s,t conj(A_s) C(s, t) A_t.
struct GluonArtifactPoints {
  std::vector<double> momenta;
  std::vector<double> expected;
  std::vector<double> full_color;
};

GluonArtifactPoints gluon_artifact_points(std::uint32_t gluons, std::uint32_t points, std::uint32_t seed);

// The runtime's values at the points (every helicity and colour).
std::vector<double> evaluate_loaded_gluons(NativeRuntime& runtime, const GluonArtifactPoints& points);

// The runtime's values at the points over three selections, one after the other: every helicity,
// one helicity ("h{2^n / 2 + 1}", a contracted process's persisted family) and a helicity per
// point.
std::vector<double> evaluate_gluon_routes(NativeRuntime& runtime, const GluonArtifactPoints& points,
                                          std::uint32_t gluons);

}  // namespace trindle::test
