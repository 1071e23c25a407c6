// Symmetric-group colour reductions made by hand, and the dense colour sums they stand for.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "recurrence/color_contraction/symmetric_group_reduction.hpp"
#include "recurrence/color_contraction/symmetric_group_workspace.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle::test {

inline std::shared_ptr<const SymmetricGroupFftPlan> shared_plan(std::size_t degree) {
  return std::make_shared<const SymmetricGroupFftPlan>(SymmetricGroupFftPlan::build(degree));
}

inline SymmetricGroupColorReduction hand_made_reduction(std::shared_ptr<const SymmetricGroupFftPlan> plan,
                                                        std::size_t channel_count, std::size_t local_group_count,
                                                        std::vector<SymmetricGroupChannel> channels = {}) {
  SymmetricGroupColorReduction reduction;
  reduction.order = plan->order;
  reduction.degree = static_cast<std::uint32_t>(plan->degree);
  reduction.plan = std::move(plan);
  reduction.channel_count = channel_count;
  reduction.local_group_count = local_group_count;
  reduction.channels = std::make_shared<const std::vector<SymmetricGroupChannel>>(std::move(channels));
  reduction.residual_entries = std::make_shared<const std::vector<SymmetricGroupResidualEntry>>();
  return reduction;
}

// A real kernel on S_n (one value per lexicographic rank) with k(s) = k(s^-1).
inline std::vector<double> inverse_symmetric_kernel(const PermutationRanks& ranks, std::mt19937_64& random) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> kernel(ranks.size());
  for (std::size_t q = 0; q < ranks.size(); ++q) {
    const std::size_t inverse = ranks.rank(inverse_of(ranks.at(q)));
    kernel[q] = inverse < q ? kernel[inverse] : uniform(random);
  }
  return kernel;
}

// The channel kernel of `k`: the real parts of the transform of s -> k(s^-1).
inline std::vector<double> transformed_kernel(const SymmetricGroupFftPlan& plan, const PermutationRanks& ranks,
                                              const std::vector<double>& k) {
  FourierValues input(plan.order);
  for (std::size_t q = 0; q < plan.order; ++q) input[q] = k[ranks.rank(inverse_of(ranks.at(q)))];
  const FourierValues out = transform_one_lane(plan, input);
  std::vector<double> kernel(plan.order);
  for (std::size_t q = 0; q < plan.order; ++q) kernel[q] = out[q].real();
  return kernel;
}

// Transforms channel g's values (local group g * N + q of lane l at (g * N + q) * lanes + l) into
// the workspace's transformed blocks.
inline void place_channel_blocks(const SymmetricGroupColorReduction& reduction, SymmetricGroupWorkspace& workspace,
                                 std::size_t lanes, std::span<const std::complex<double>> values) {
  const std::size_t stride = reduction.order * lanes;
  for (std::size_t g = 0; g < reduction.channel_count; ++g) {
    reduction.plan->transform(lanes, values.subspan(g * stride, stride),
                              std::span(workspace.transformed).subspan(g * stride, stride), workspace.fft);
  }
}

// The rank of s^-1 o t at [s][t].
inline std::vector<std::vector<std::size_t>> relative_ranks(const PermutationRanks& ranks) {
  const std::size_t order = ranks.size();
  std::vector<std::vector<std::size_t>> relative(order, std::vector<std::size_t>(order));
  for (std::size_t s = 0; s < order; ++s) {
    const OneLine inverse = inverse_of(ranks.at(s));
    for (std::size_t t = 0; t < order; ++t) relative[s][t] = ranks.rank(compose(inverse, ranks.at(t)));
  }
  return relative;
}

// Per lane, Re sum over channel pairs a <= b and permutations of conj(x_a(s)) k_ab(s^-1 t)
// x_b(t), the pair a < b counted with its mirror (the colour matrix is real symmetric); `scales`
// gets the sum of the terms' magnitudes.
inline std::vector<double> dense_colour_sums(
    const std::vector<std::vector<std::size_t>>& relative,
    const std::map<std::pair<std::size_t, std::size_t>, std::vector<double>>& kernels,
    std::span<const std::complex<double>> values, std::size_t lanes, std::vector<double>& scales) {
  const std::size_t order = relative.size();
  std::vector<double> sums(lanes, 0.0);
  scales.assign(lanes, 0.0);
  for (const auto& [pair, k] : kernels) {
    const auto [a, b] = pair;
    const double weight = a == b ? 1.0 : 2.0;
    for (std::size_t s = 0; s < order; ++s) {
      for (std::size_t t = 0; t < order; ++t) {
        const double coefficient = weight * k[relative[s][t]];
        const std::complex<double>* x = &values[(a * order + s) * lanes];
        const std::complex<double>* y = &values[(b * order + t) * lanes];
        for (std::size_t l = 0; l < lanes; ++l) {
          const double term = coefficient * (std::conj(x[l]) * y[l]).real();
          sums[l] += term;
          scales[l] += std::abs(term);
        }
      }
    }
  }
  return sums;
}

}  // namespace trindle::test
