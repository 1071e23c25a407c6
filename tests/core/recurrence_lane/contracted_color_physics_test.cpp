// Contracted-colour lanes against colour sums computed here: the four-gluon SU(3) colour matrix,
// summed over explicit generator matrices and written as expanded and as convolution-kernel
// payloads, over Parke-Taylor amplitudes from the test's own spinor products; and synthetic
// Walsh-factorized payloads over the amplitudes the lane's runtime computes.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "recurrence_lane/contracted_lane_fixture.hpp"

namespace trindle {
namespace {

constexpr std::uint32_t kPhysicsGluons = 4;
constexpr double kPhysicsNormalization = 0.75;
// Three helicities with two negative labels and one whose amplitudes vanish (legs 0 and 1 are
// incoming, so their labels are the opposite of their spins).
constexpr std::array<std::uint32_t, 4> kPhysicsMasks = {0b0101, 0b1010, 0b0110, 0b0011};

using Su3Matrix = std::array<std::array<std::complex<double>, 3>, 3>;

// T^a = λ^a / 2 for the eight Gell-Mann matrices.
std::array<Su3Matrix, 8> su3_generators() {
  const std::complex<double> i(0.0, 1.0);
  std::array<Su3Matrix, 8> lambda{};
  lambda[0][0][1] = lambda[0][1][0] = 1.0;
  lambda[1][0][1] = -i;
  lambda[1][1][0] = i;
  lambda[2][0][0] = 1.0;
  lambda[2][1][1] = -1.0;
  lambda[3][0][2] = lambda[3][2][0] = 1.0;
  lambda[4][0][2] = -i;
  lambda[4][2][0] = i;
  lambda[5][1][2] = lambda[5][2][1] = 1.0;
  lambda[6][1][2] = -i;
  lambda[6][2][1] = i;
  lambda[7][0][0] = lambda[7][1][1] = 1.0 / std::sqrt(3.0);
  lambda[7][2][2] = -2.0 / std::sqrt(3.0);
  for (Su3Matrix& m : lambda) {
    for (auto& row : m) {
      for (std::complex<double>& v : row) v *= 0.5;
    }
  }
  return lambda;
}

Su3Matrix su3_product(const Su3Matrix& a, const Su3Matrix& b) {
  Su3Matrix out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) out[r][c] += a[r][k] * b[k][c];
    }
  }
  return out;
}

// C(s, t) = Σ over the adjoint indices a_0 .. a_3 of conj(Tr(T^a_s0 ... T^a_s3)) Tr(T^a_t0 ...
// T^a_t3), s_k being gluon k's place in ordering s: the coefficient of conj(A_s) A_t in the
// colour-summed |M|² of M = Σ_s Tr(...) A_s.
std::vector<std::vector<std::complex<double>>> su3_colour_matrix(
    const std::vector<std::vector<std::uint32_t>>& orderings) {
  const std::array<Su3Matrix, 8> t = su3_generators();
  const std::size_t count = orderings.size();
  std::vector<std::vector<std::complex<double>>> matrix(count, std::vector<std::complex<double>>(count));
  std::vector<std::complex<double>> traces(count);
  for (std::uint32_t adjoint = 0; adjoint < 8 * 8 * 8 * 8; ++adjoint) {
    const std::array<std::uint32_t, 4> a = {adjoint % 8, adjoint / 8 % 8, adjoint / 64 % 8, adjoint / 512};
    for (std::size_t s = 0; s < count; ++s) {
      Su3Matrix product = t[a[orderings[s][0]]];
      for (std::size_t k = 1; k < kPhysicsGluons; ++k) product = su3_product(product, t[a[orderings[s][k]]]);
      traces[s] = product[0][0] + product[1][1] + product[2][2];
    }
    for (std::size_t s = 0; s < count; ++s) {
      for (std::size_t u = 0; u < count; ++u) matrix[s][u] += std::conj(traces[s]) * traces[u];
    }
  }
  return matrix;
}

// The colour matrix as exact rationals over (2N)^4 = 1296, checked against the floating sums.
constexpr std::int64_t kSu3Denominator = 1296;

std::vector<std::vector<std::int64_t>> su3_numerators(const std::vector<std::vector<std::complex<double>>>& matrix) {
  std::vector<std::vector<std::int64_t>> numerators(matrix.size(), std::vector<std::int64_t>(matrix.size()));
  for (std::size_t s = 0; s < matrix.size(); ++s) {
    for (std::size_t u = 0; u < matrix.size(); ++u) {
      const double scaled = matrix[s][u].real() * kSu3Denominator;
      numerators[s][u] = std::llround(scaled);
      EXPECT_NEAR(scaled, static_cast<double>(numerators[s][u]), 1e-9);
      EXPECT_NEAR(matrix[s][u].imag(), 0.0, 1e-12);
      EXPECT_EQ(matrix[s][u].real(), matrix[u][s].real());
    }
  }
  return numerators;
}

// The plan's layout: colour group (local group l, component c) at destination o(l) × K + c, o(l)
// the ordering of local group l.
void place_physics_groups(test::ColorPayloadSpec& spec, const std::vector<std::uint32_t>& ordering_of_local) {
  const auto locals = static_cast<std::uint32_t>(ordering_of_local.size());
  const std::uint32_t components = kPhysicsMasks.size();
  test::color_payload_grid(spec, locals, components);
  for (std::uint32_t c = 0; c < components; ++c) {
    for (std::uint32_t l = 0; l < locals; ++l) {
      spec.destinations[c * locals + l] = ordering_of_local[l] * components + c;
    }
  }
}

// Every entry (s, t), s <= t, of each component between global groups.
test::ColorPayloadSpec expanded_su3_payload(const std::vector<std::vector<std::int64_t>>& numerators) {
  const auto orderings = static_cast<std::uint32_t>(numerators.size());
  std::vector<std::uint32_t> identity(orderings);
  std::iota(identity.begin(), identity.end(), 0U);
  test::ColorPayloadSpec spec;
  spec.storage = 1;
  place_physics_groups(spec, identity);
  spec.local_group_count = 0;
  for (std::uint32_t c = 0; c < kPhysicsMasks.size(); ++c) {
    for (std::uint32_t s = 0; s < orderings; ++s) {
      for (std::uint32_t u = s; u < orderings; ++u) {
        const std::int64_t v = numerators[s][u];
        spec.add_entry(c * orderings + s, c * orderings + u, s == u ? v : 2 * v, kSu3Denominator, s == u ? 1.0 : 2.0);
      }
    }
  }
  return spec;
}

// One channel over S_3: local group q is the ordering (0, 1 + π_q(0), 1 + π_q(1), 1 + π_q(2)) of
// the permutation of lexicographic rank q, and the kernel row p holds C(identity, π_p).
test::ColorPayloadSpec convolution_su3_payload(const std::vector<std::vector<std::int64_t>>& numerators,
                                               const std::vector<std::vector<std::uint32_t>>& orderings) {
  const test::PermutationRanks ranks(kPhysicsGluons - 1);
  std::vector<std::uint32_t> ordering_of_local(ranks.size());
  for (std::uint32_t q = 0; q < ranks.size(); ++q) {
    std::vector<std::uint32_t> order = {0};
    for (const int leg : ranks.at(q)) order.push_back(static_cast<std::uint32_t>(leg) + 1);
    ordering_of_local[q] = static_cast<std::uint32_t>(std::find(orderings.begin(), orderings.end(), order) -
                                                      orderings.begin());
  }
  test::ColorPayloadSpec spec;
  spec.storage = 3;
  place_physics_groups(spec, ordering_of_local);
  spec.factorization_kind = 3;
  spec.factorization_rank = kPhysicsGluons - 1;
  spec.coset_count = 1;
  spec.coset_indices.resize(ranks.size());
  std::iota(spec.coset_indices.begin(), spec.coset_indices.end(), 0U);
  for (std::uint32_t p = 0; p < ranks.size(); ++p) {
    spec.add_entry(0, p, numerators[ordering_of_local[0]][ordering_of_local[p]], kSu3Denominator, 1.0);
  }
  return spec;
}

// Σ over the helicities `selected` (bit masks) of coefficient × normalization × Σ_{s,t}
// conj(A_s) C(s, t) A_t, the A from Parke-Taylor.
test::ColourSumExpectation su3_parke_taylor_sums(const ResolvedPhysicsMetadata& metadata,
                                                 const test::PartonPoints& kinematics,
                                                 const std::vector<std::vector<std::complex<double>>>& matrix,
                                                 const std::vector<std::uint32_t>& selected) {
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kPhysicsGluons);
  test::ColourSumExpectation sums(kinematics.points.size());
  for (std::size_t p = 0; p < kinematics.points.size(); ++p) {
    const std::vector<test::PartonMomentum>& point = kinematics.points[p];
    for (const std::uint32_t mask : selected) {
      const std::vector<std::int32_t> labels =
          test::parton_labels(point, test::gluon_helicity_states(kPhysicsGluons, mask));
      std::vector<std::complex<double>> amplitudes;
      for (const std::vector<std::uint32_t>& order : orderings) {
        amplitudes.push_back(test::parke_taylor_amplitude(point, order, labels));
        EXPECT_NEAR(std::norm(amplitudes.back()), test::parke_taylor_square(point, order, labels),
                    1e-12 * test::parton_mhv_size(point, order));
      }
      const double weight = metadata.physics.helicities[mask].coefficient * kPhysicsNormalization;
      sums.add(p, weight, static_cast<std::uint32_t>(orderings.size()),
               [&](std::uint32_t s) { return amplitudes[s]; },
               [&](std::uint32_t s, std::uint32_t u) { return matrix[s][u]; });
    }
  }
  return sums;
}

TEST(ContractedColourPhysics, Su3ColourMatrixSumsParkeTaylorAmplitudes) {
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(kPhysicsGluons);
  const std::vector<std::vector<std::complex<double>>> matrix = su3_colour_matrix(orderings);
  const std::vector<std::vector<std::int64_t>> numerators = su3_numerators(matrix);
  // (N² - 1)(N⁴ - 3N² + 3) / (16N²) on the diagonal: the brute force against the known value.
  EXPECT_NEAR(matrix[0][0].real(), 8.0 * (81 - 27 + 3) / 144.0, 1e-12);

  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kPhysicsGluons);
  const std::vector<std::uint64_t> publics(kPhysicsMasks.begin(), kPhysicsMasks.end());
  const std::vector<std::uint32_t> every_mask(kPhysicsMasks.begin(), kPhysicsMasks.end());
  const std::vector<std::string> one_selected = {"h10"};
  const std::vector<std::uint32_t> mask_ten = {0b1010};
  const struct {
    const char* name;
    test::ColorPayloadSpec spec;
  } payloads[] = {{"expanded", expanded_su3_payload(numerators)},
                  {"convolution kernels", convolution_su3_payload(numerators, orderings)}};
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.name);
    DirectRecurrenceLane lane =
        test::build_contracted_gluon_lane(pack, test::gluon_contracted_plan_parts(kPhysicsGluons, kPhysicsMasks),
                                          publics, decode_color_contraction_payload(payload.spec.encode()));
    const RecurrenceColorContraction& contraction = std::get<ContractedColorUnion>(lane.color_treatment()).contraction;
    EXPECT_EQ(contraction.runtime_factorization.has_value(), payload.spec.storage == 3);
    // A full tile and a partial one.
    const std::uint64_t points = lane.point_tile() + 3;
    const test::PartonPoints kinematics = test::parton_points(kPhysicsGluons, static_cast<std::uint32_t>(points), 61);
    const std::vector<RecurrenceHelicitySelection> selections = {std::nullopt, one_selected};
    for (const RecurrenceHelicitySelection& selection : selections) {
      const std::vector<double> values =
          test::evaluate_gluon_lane(lane, metadata, kinematics, kPhysicsNormalization, selection);
      const test::ColourSumExpectation expected =
          su3_parke_taylor_sums(metadata, kinematics, matrix, selection ? mask_ten : every_mask);
      for (std::size_t p = 0; p < points; ++p) {
        ASSERT_GT(expected.values[p], 0.0);
        EXPECT_NEAR(values[p], expected.values[p], 1e-10 * expected.values[p]) << "point " << p;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Walsh-factorized payloads on five-gluon lanes: 24 orderings as local colour groups, two
// components.

constexpr std::uint32_t kWalshGluons = 5;
constexpr std::array<std::uint32_t, 2> kWalshMasks = {0b00100, 0b11001};
constexpr double kWalshNormalization = 1.25;

// `walsh_payload` over a shuffled coset assignment, placed on the plan's destinations: local group
// l, component c at l × 2 + c.
test::ColorPayloadSpec lane_walsh_payload(std::uint32_t kind, std::uint32_t rank) {
  std::vector<std::uint32_t> coset_indices(24);
  std::iota(coset_indices.begin(), coset_indices.end(), 0U);
  std::shuffle(coset_indices.begin(), coset_indices.end(), std::mt19937_64(kind * 100 + rank));
  const auto block = [](std::uint32_t c1, std::uint32_t c2, std::uint32_t m) {
    return static_cast<std::int64_t>((c1 * 7 + c2 * 3 + m * 5) % 9) - 4;
  };
  test::ColorPayloadSpec spec = test::walsh_payload(kind, rank, std::move(coset_indices), block);
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t l = 0; l < 24; ++l) spec.destinations[c * 24 + l] = l * 2 + c;
  }
  return spec;
}

TEST(ContractedColourPhysics, WalshPayloadsGiveTheDenseSumOverTheRuntimesAmplitudes) {
  const test::GluonKernelPack pack;
  const ResolvedPhysicsMetadata metadata = test::contracted_gluon_metadata(kWalshGluons);
  const std::vector<std::uint64_t> publics(kWalshMasks.begin(), kWalshMasks.end());
  // Klein-four: six cosets of four; elementary-Abelian of rank three: three cosets of eight,
  // transformed in three radix-2 stages.
  for (const auto& [kind, rank] : {std::pair<std::uint32_t, std::uint32_t>{1, 2}, {2, 3}}) {
    SCOPED_TRACE(testing::Message() << "factorization " << kind);
    const test::ColorPayloadSpec spec = lane_walsh_payload(kind, rank);
    std::vector<std::vector<double>> dense(24, std::vector<double>(24, 0.0));
    for (const test::PayloadEntry& e : spec.entries) dense[e.left][e.right] = dense[e.right][e.left] = e.real_weight;
    const RecurrenceColorContraction contraction = decode_color_contraction_payload(spec.encode());
    ASSERT_TRUE(std::holds_alternative<WalshColorReduction>(*contraction.runtime_factorization));
    DirectRecurrenceLane lane = test::build_contracted_gluon_lane(
        pack, test::gluon_contracted_plan_parts(kWalshGluons, kWalshMasks), publics, contraction);

    const std::uint64_t tile = lane.point_tile();
    const std::uint64_t points = tile + 1;
    const test::PartonPoints kinematics = test::parton_points(kWalshGluons, static_cast<std::uint32_t>(points), 62);
    const std::vector<double> values = test::evaluate_gluon_lane(lane, metadata, kinematics, kWalshNormalization);

    test::ColourSumExpectation expected(points);
    for (std::uint64_t start = 0; start < points; start += tile) {
      const std::uint64_t n = std::min(tile, points - start);
      const auto amplitudes = test::direct_run_amplitudes(lane, kinematics, start, n);
      for (std::uint64_t p = 0; p < n; ++p) {
        for (std::uint32_t c = 0; c < 2; ++c) {
          const double weight = metadata.physics.helicities[kWalshMasks[c]].coefficient * kWalshNormalization;
          expected.add(start + p, weight, 24, [&](std::uint32_t l) { return amplitudes[l * 2 + c][p]; },
                       [&](std::uint32_t l, std::uint32_t r) { return dense[l][r]; });
        }
      }
    }
    for (std::size_t p = 0; p < points; ++p) {
      ASSERT_GT(expected.scales[p], 0.0);
      EXPECT_NEAR(values[p], expected.values[p], 1e-12 * expected.scales[p]) << "point " << p;
    }
  }
}

}  // namespace
}  // namespace trindle
