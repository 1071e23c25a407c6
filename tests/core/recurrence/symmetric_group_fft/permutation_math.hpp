// Permutations and characters of S_n computed independently of the engine, for the tests of the
// symmetric-group transform and of the colour contraction built on it: one-line notation,
// lexicographic ranks by enumeration, composition (s o t)(p) = s(t(p)), and characters by the
// Murnaghan-Nakayama rule.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle::test {

using OneLine = std::vector<int>;

// All permutations of 0..n-1 in lexicographic order: element q has rank q.
inline std::vector<OneLine> lexicographic_permutations(int n) {
  std::vector<OneLine> out;
  OneLine p(static_cast<std::size_t>(n));
  std::iota(p.begin(), p.end(), 0);
  do {
    out.push_back(p);
  } while (std::next_permutation(p.begin(), p.end()));
  return out;
}

// The permutations of one degree and their lexicographic ranks (Lehmer codes).
class PermutationRanks {
 public:
  explicit PermutationRanks(int n) : permutations_(lexicographic_permutations(n)) {}
  std::size_t size() const { return permutations_.size(); }
  const OneLine& at(std::size_t rank) const { return permutations_[rank]; }
  std::size_t rank(const OneLine& p) const {
    std::size_t out = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      std::size_t smaller_after = 0;
      for (std::size_t j = i + 1; j < p.size(); ++j) smaller_after += p[j] < p[i] ? 1 : 0;
      out = out * (p.size() - i) + smaller_after;
    }
    return out;
  }

 private:
  std::vector<OneLine> permutations_;
};

inline OneLine compose(const OneLine& s, const OneLine& t) {
  OneLine out(s.size());
  for (std::size_t p = 0; p < s.size(); ++p) out[p] = s[static_cast<std::size_t>(t[p])];
  return out;
}

inline OneLine inverse_of(const OneLine& s) {
  OneLine out(s.size());
  for (std::size_t p = 0; p < s.size(); ++p) out[static_cast<std::size_t>(s[p])] = static_cast<int>(p);
  return out;
}

inline std::vector<int> cycle_lengths(const OneLine& s) {
  std::vector<int> out;
  std::vector<bool> seen(s.size(), false);
  for (std::size_t start = 0; start < s.size(); ++start) {
    int length = 0;
    for (std::size_t p = start; !seen[p]; p = static_cast<std::size_t>(s[p])) {
      seen[p] = true;
      ++length;
    }
    if (length > 0) out.push_back(length);
  }
  return out;
}

// The character of the irrep `shape` at a permutation of cycle type `cycles`, by removing rim
// hooks from the shape's beta-set (first-column hook lengths).
inline long long murnaghan_nakayama(std::vector<int> beta, std::span<const int> cycles) {
  if (cycles.empty()) return 1;
  const int r = cycles.front();
  long long total = 0;
  for (std::size_t i = 0; i < beta.size(); ++i) {
    const int moved = beta[i] - r;
    if (moved < 0 || std::find(beta.begin(), beta.end(), moved) != beta.end()) continue;
    int between = 0;
    for (const int b : beta) between += (b > moved && b < beta[i]) ? 1 : 0;
    std::vector<int> next = beta;
    next[i] = moved;
    const long long rest = murnaghan_nakayama(next, cycles.subspan(1));
    total += (between % 2 == 0) ? rest : -rest;
  }
  return total;
}

inline long long irrep_character(std::span<const std::uint8_t> shape, const OneLine& s) {
  std::vector<int> beta(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) beta[i] = shape[i] + static_cast<int>(shape.size() - 1 - i);
  const std::vector<int> cycles = cycle_lengths(s);
  return murnaghan_nakayama(beta, cycles);
}

using FourierValues = std::vector<std::complex<double>>;

// The d x d block of one irrep from a one-lane transform, row-major: element [r][c] at r * d + c.
inline FourierValues fourier_block(std::span<const std::complex<double>> transformed, const YoungIrrep& irrep) {
  const std::size_t d = irrep.dimension;
  FourierValues block(d * d);
  for (std::size_t r = 0; r < d; ++r) {
    for (std::size_t c = 0; c < d; ++c) block[r * d + c] = transformed[irrep.coefficient_offset + c * d + r];
  }
  return block;
}

inline FourierValues block_product(const FourierValues& a, const FourierValues& b, std::size_t d) {
  FourierValues out(d * d);
  for (std::size_t r = 0; r < d; ++r) {
    for (std::size_t c = 0; c < d; ++c) {
      for (std::size_t m = 0; m < d; ++m) out[r * d + c] += a[r * d + m] * b[m * d + c];
    }
  }
  return out;
}

// The one-lane transform of `input` through the engine.
inline FourierValues transform_one_lane(const SymmetricGroupFftPlan& plan, const FourierValues& input) {
  SymmetricGroupFftWorkspace workspace(plan, 1);
  FourierValues output(plan.order);
  plan.transform(1, input, output, workspace);
  return output;
}

inline FourierValues random_values(std::size_t count, std::mt19937_64& random) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  FourierValues out(count);
  for (auto& value : out) value = {uniform(random), uniform(random)};
  return out;
}

// A plan of degree 10, built once for the whole test program.
inline const SymmetricGroupFftPlan& degree_ten_plan() {
  static const SymmetricGroupFftPlan plan = SymmetricGroupFftPlan::build(10);
  return plan;
}

}  // namespace trindle::test
