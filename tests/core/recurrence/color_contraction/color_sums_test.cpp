// SU(N) colour sums of n-gluon amplitudes in the trace basis, computed by brute force, against
// the same colour matrix written as expanded, repeated and convolution-kernel payloads.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <random>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color_contraction/color_contraction_payload.hpp"
#include "recurrence/color_contraction/color_payload_builder.hpp"
#include "recurrence/color_contraction/contraction_entries.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "recurrence/symmetric_group_fft/permutation_math.hpp"
#include "support/heap_meter.hpp"

namespace trindle {
namespace {

using test::ColorPayloadSpec;

// Sum over adjoint indices of Tr(T^a_first[0] ... T^a_first[n-1]) conj Tr(T^a_second[0] ...),
// times 2^n N^n. Each adjoint index joins one generator of each trace through the completeness
// relation sum_a T^a_xy T^a_zw = 1/2 (d_xw d_yz - d_xy d_zw / N); summing a product of Kronecker
// deltas over all fundamental indices gives N to the number of index loops, so the sum is taken
// over which of the two terms each gluon contributes.
std::int64_t trace_basis_numerator(int colours, const std::vector<int>& first, const std::vector<int>& second) {
  const int n = static_cast<int>(first.size());
  // Inverse maps: at_first[g] is the place gluon g takes in the trace. Both arguments must be
  // permutations of 0 .. n-1 of equal length, because the values are used as indices without a
  // check.
  std::vector<int> at_first(n), at_second(n);
  for (int k = 0; k < n; ++k) {
    at_first[first[k]] = k;
    at_second[second[k]] = k;
  }
  std::int64_t total = 0;
  // Bit g of `subset` picks gluon g's term: clear for d_xw d_yz, set for the -1/N term, so the 2^n
  // subsets expand the product over gluons.
  for (int subset = 0; subset < (1 << n); ++subset) {
    // Fundamental indices i_0 .. i_(n-1) of the first trace, j_0 .. j_(n-1) of the second.
    std::vector<int> parent(2 * n);
    // Union-find over the 2n indices, rebuilt for each subset: nodes 0 .. n-1 are the i_k, nodes n
    // .. 2n-1 the j_m. Each delta merges two nodes.
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](int x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    const auto join = [&](int x, int y) { parent[root(x)] = root(y); };
    int singlet_terms = 0;
    for (int g = 0; g < n; ++g) {
      // T^a_(i_k i_(k+1)) in the first trace; conj T^a_(j_m j_(m+1)) = T^a_(j_(m+1) j_m) in the second.
      const int k = at_first[g], m = at_second[g];
      // Both traces close on themselves, hence the modulo. For n = 4, a gluon at k = 3 and m = 1
      // has x = 3, y = 0, z = 6, w = 5.
      const int x = k, y = (k + 1) % n, z = n + (m + 1) % n, w = n + m;
      if ((subset >> g & 1) == 0) {
        join(x, w);
        join(y, z);
      } else {
        join(x, y);
        join(z, w);
        ++singlet_terms;
      }
    }
    int loops = 0;
    // A set has exactly one node that is its own root, so counting roots counts the index loops.
    for (int node = 0; node < 2 * n; ++node) loops += root(node) == node ? 1 : 0;
    std::int64_t term = 1;
    // The prefactor's N^n loses one power per singlet term, and its 2^n cancels the factors 1/2,
    // so the arithmetic stays in integers. For n = 2 with equal orders, the subsets give N^4 - N^2
    // - N^2 + N^2 = N^4 - N^2. At N = 3 that is 72, and 72 / 36 = 2.
    for (int p = 0; p < loops + n - singlet_terms; ++p) term *= colours;
    total += singlet_terms % 2 == 0 ? term : -term;
  }
  return total;
}

// The same sum taken literally: every assignment of the 2n fundamental indices, each gluon
// contributing 2N times its completeness factor, N d_xw d_yz - d_xy d_zw.
std::int64_t literal_trace_basis_numerator(int colours, const std::vector<int>& first,
                                           const std::vector<int>& second) {
  const int n = static_cast<int>(first.size());
  std::vector<int> at_first(n), at_second(n), index(2 * n, 0);
  for (int k = 0; k < n; ++k) {
    at_first[first[k]] = k;
    at_second[second[k]] = k;
  }
  std::int64_t total = 0;
  for (;;) {
    std::int64_t product = 1;
    // A single zero factor settles the product, so the remaining gluons are skipped.
    for (int g = 0; g < n && product != 0; ++g) {
      const int k = at_first[g], m = at_second[g];
      const int x = index[k], y = index[(k + 1) % n], z = index[n + (m + 1) % n], w = index[n + m];
      product *= colours * (x == w && y == z ? 1 : 0) - (x == y && z == w ? 1 : 0);
    }
    total += product;
    // Odometer step: the index vector counts up in base `colours`, each digit that reaches the
    // base wraps to 0 and carries on. When the carry leaves the last digit, the colours^(2n)
    // assignments have been visited, 6561 for three colours and four gluons.
    int digit = 0;
    while (digit < 2 * n && ++index[digit] == colours) index[digit++] = 0;
    if (digit == 2 * n) break;
  }
  return total;
}

// C(s, t) over the orderings of gluons 1 .. n-1 behind gluon 0, permutations in lexicographic
// rank order: numerator[s * G + t] / denominator.
struct TraceBasisMatrix {
  // `order` and `numerator` are sized from the members before them, so this declaration order must
  // be kept.
  test::PermutationRanks ranks;
  std::size_t order;
  std::vector<std::int64_t> numerator;
  std::int64_t denominator = 1;

  TraceBasisMatrix(int gluons, int colours) : ranks(gluons - 1), order(ranks.size()), numerator(order * order) {
    // Matches the 2^n N^n prefactor of trace_basis_numerator: four gluons at N = 3 give 6^4 =
    // 1296.
    for (int k = 0; k < gluons; ++k) denominator *= 2 * colours;
    // Fixing gluon 0 in front removes the cyclic freedom of the trace. The permutation's values
    // start at 0, so they move up by one to name gluons 1 .. n-1.
    const auto trace_order = [&](std::size_t rank) {
      std::vector<int> gluon_order{0};
      for (const int p : ranks.at(rank)) gluon_order.push_back(p + 1);
      return gluon_order;
    };
    for (std::size_t s = 0; s < order; ++s) {
      for (std::size_t t = 0; t < order; ++t) {
        numerator[s * order + t] = trace_basis_numerator(colours, trace_order(s), trace_order(t));
      }
    }
  }
  double at(std::size_t s, std::size_t t) const {
    return static_cast<double>(numerator[s * order + t]) / static_cast<double>(denominator);
  }
};

// The matrices have (gluons - 1)! rows, so 6 for four gluons and 24 for five. The
// convolution-kernel test picks its cases by position, so reordering or inserting entries changes
// what it covers.
constexpr struct {
  int gluons;
  int colours;
} kTraceBasisCases[] = {{4, 2}, {4, 3}, {4, 4}, {5, 3}};

TEST(ColorContractionSums, TraceBasisMatrixIsAConvolutionOnPermutations) {
  for (const auto& c : kTraceBasisCases) {
    const TraceBasisMatrix matrix(c.gluons, c.colours);
    for (std::size_t s = 0; s < matrix.order; ++s) {
      const test::OneLine inverse = test::inverse_of(matrix.ranks.at(s));
      for (std::size_t t = 0; t < matrix.order; ++t) {
        // Rank 0 is the identity, so numerator[relative] lies in the first row. An element
        // therefore depends on s and t through s^-1 t alone, which is what lets the kernel test
        // store one row instead of the whole matrix.
        const std::size_t relative = matrix.ranks.rank(test::compose(inverse, matrix.ranks.at(t)));
        ASSERT_EQ(matrix.numerator[s * matrix.order + t], matrix.numerator[relative]) << s << " " << t;
        // Symmetry is what allows the storage tests to write just the pairs s <= t with a doubled
        // coefficient.
        ASSERT_EQ(matrix.numerator[s * matrix.order + t], matrix.numerator[t * matrix.order + s]);
      }
    }
  }
  // Loop counting against the literal sum over every assignment of the fundamental indices.
  for (const int colours : {2, 3}) {
    const TraceBasisMatrix four(4, colours);
    for (std::size_t s = 0; s < four.order; ++s) {
      for (std::size_t t = 0; t < four.order; ++t) {
        std::vector<int> first{0}, second{0};
        for (const int p : four.ranks.at(s)) first.push_back(p + 1);
        for (const int p : four.ranks.at(t)) second.push_back(p + 1);
        ASSERT_EQ(four.numerator[s * four.order + t], literal_trace_basis_numerator(colours, first, second));
      }
    }
  }
}

// Amplitudes on the Direct-Arena destination planes of a tile.
struct DestinationAmplitudes {
  std::size_t lanes;
  std::size_t stride;
  std::vector<double> real, imaginary;

  // The stride is one more than the lane count, so each destination ends in a padding element that
  // is filled with a random value too. Code that steps by lanes instead of stride then reads
  // different amplitudes and its sums go off. `real` and `imaginary` are sized from the member
  // `stride`, which must stay declared ahead of them.
  DestinationAmplitudes(std::size_t destinations, std::size_t lane_count, std::mt19937_64& random)
      : lanes(lane_count), stride(lane_count + 1), real(destinations * stride), imaginary(destinations * stride) {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double& v : real) v = uniform(random);
    for (double& v : imaginary) v = uniform(random);
  }
  std::complex<double> at(std::uint32_t destination, std::size_t lane) const {
    return {real[destination * stride + lane], imaginary[destination * stride + lane]};
  }
  // The object doesn't keep its destination count, so the caller has to pass the one it was
  // constructed with.
  AmplitudeDestinationPlanes planes(std::size_t destination_count) const {
    return {real, imaginary, lanes, stride, destination_count};
  }
};

// Per component and lane, sum over local groups of conj(A_t) M(t, u) A_u, and the sum of the
// terms' magnitudes.
template <typename Matrix>
void dense_component_sums(const RecurrenceColorContraction& contraction, const DestinationAmplitudes& amplitudes,
                          std::size_t locals, Matrix matrix, std::vector<double>& sums, std::vector<double>& scales) {
  const std::size_t components = contraction.component_count;
  sums.assign(components * amplitudes.lanes, 0.0);
  scales.assign(components * amplitudes.lanes, 0.0);
  for (std::size_t s = 0; s < components; ++s) {
    for (std::size_t t = 0; t < locals; ++t) {
      for (std::size_t u = 0; u < locals; ++u) {
        // ordered_destinations is indexed by local group first and component second, the reverse
        // of the component-major layout used for `sums`.
        const std::uint32_t dt = contraction.ordered_destinations[t * components + s];
        const std::uint32_t du = contraction.ordered_destinations[u * components + s];
        for (std::size_t l = 0; l < amplitudes.lanes; ++l) {
          // The matrix is real and symmetric, so the imaginary parts of (t, u) and (u, t) cancel
          // and taking the real part of each term loses nothing.
          const double term = (std::conj(amplitudes.at(dt, l)) * matrix(t, u) * amplitudes.at(du, l)).real();
          sums[s * amplitudes.lanes + l] += term;
          scales[s * amplitudes.lanes + l] += std::abs(term);
        }
      }
    }
  }
}

void expect_sums_near(const std::vector<double>& actual, const std::vector<double>& expected,
                      const std::vector<double>& scales) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance scales with the summed magnitudes rather than the result, since cancellation
    // can leave a small sum with the rounding error of large terms. The floor of 1 keeps it at
    // 1e-12 or more.
    EXPECT_NEAR(actual[i], expected[i], 1e-12 * std::max(scales[i], 1.0)) << i;
  }
}

TEST(ColorContractionSums, EntriesOfExpandedAndRepeatedStorageGiveTheDenseSum) {
  std::mt19937_64 random(41);
  for (const auto& c : kTraceBasisCases) {
    SCOPED_TRACE(testing::Message() << c.gluons << " gluons, N = " << c.colours);
    const TraceBasisMatrix matrix(c.gluons, c.colours);
    const auto order = static_cast<std::uint32_t>(matrix.order);
    for (const std::uint32_t storage : {1u, 2u}) {
      ColorPayloadSpec spec;
      spec.storage = storage;
      test::color_payload_grid(spec, order, 2);
      if (storage == 1) spec.local_group_count = 0;
      // Expanded storage spells out a block for each component, while repeated storage writes one
      // block of local groups that serves both. With order 6 a block has 21 entries: expanded
      // stores 42, repeated stores 21 and has a logical count of 21 * 2 = 42.
      for (std::uint32_t component = 0; component < (storage == 1 ? 2u : 1u); ++component) {
        const std::uint32_t base = storage == 1 ? component * order : 0;
        for (std::uint32_t s = 0; s < order; ++s) {
          for (std::uint32_t t = s; t < order; ++t) {
            const std::int64_t value = matrix.numerator[s * order + t];
            // An off-diagonal entry stands for (s, t) and (t, s). add_entry divides the doubled
            // coefficient by the symmetry factor 2, so the stored weight is again the matrix
            // element itself.
            spec.add_entry(base + s, base + t, s == t ? value : 2 * value, matrix.denominator, s == t ? 1.0 : 2.0);
          }
        }
      }
      const RecurrenceColorContraction contraction = decode_color_contraction_payload(spec.encode());
      const DestinationAmplitudes amplitudes(contraction.destination_count, 3, random);

      std::vector<double> sums(2 * amplitudes.lanes, 0.0);
      RecurrenceColorContractionEntries entries(contraction, 0, contraction.logical_entry_count);
      std::size_t count = 0;
      while (const std::optional<RecurrenceColorContractionEntry> entry = entries.next()) {
        ++count;
        // Taking the component from the left group is enough, because the entries written above
        // pair groups of the same component.
        const std::uint32_t component = contraction.group_components[entry->left_group];
        const std::complex<double> weight{entry->real_weight, entry->imaginary_weight};
        for (std::size_t l = 0; l < amplitudes.lanes; ++l) {
          // The symmetry factor has to be multiplied in here, as the weight alone covers one of
          // the two mirrored terms. With a real weight those terms are complex conjugates, so
          // twice the real part of one equals their sum.
          sums[component * amplitudes.lanes + l] +=
              (weight * entry->symmetry_factor * std::conj(amplitudes.at(entry->left_destination, l)) *
               amplitudes.at(entry->right_destination, l))
                  .real();
        }
      }
      EXPECT_EQ(count, contraction.logical_entry_count);
      std::vector<double> dense, scales;
      const auto colour_matrix = [&](std::size_t t, std::size_t u) { return matrix.at(t, u); };
      dense_component_sums(contraction, amplitudes, order, colour_matrix, dense, scales);
      expect_sums_near(sums, dense, scales);
    }
  }
}

struct HelicityRecord {
  std::uint32_t resolved_helicity = 0;
};

TEST(ColorContractionSums, ConvolutionKernelReducersGiveTheDenseSum) {
  std::mt19937_64 random(43);
  for (const auto& c : {kTraceBasisCases[1], kTraceBasisCases[3]}) {
    const TraceBasisMatrix matrix(c.gluons, c.colours);
    const auto order = static_cast<std::uint32_t>(matrix.order);
    for (const std::uint32_t residual_groups : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << c.gluons << " gluons, " << residual_groups << " residual groups");
      const std::uint32_t locals = order + residual_groups;
      ColorPayloadSpec spec;
      spec.storage = 3;
      test::color_payload_grid(spec, locals, 2);
      spec.factorization_kind = 3;
      spec.factorization_rank = static_cast<std::uint32_t>(c.gluons - 1);
      spec.coset_count = 1;
      spec.coset_indices.resize(order);
      std::iota(spec.coset_indices.begin(), spec.coset_indices.end(), 0u);
      // The kernel is the full first row of the matrix, one entry per permutation rank. Nothing is
      // folded onto a mirrored partner, so the symmetry factor is 1 even for p != 0. The identity
      // coset_indices make local group p the permutation of rank p.
      for (std::uint32_t p = 0; p < order; ++p) spec.add_entry(0, p, matrix.numerator[p], matrix.denominator, 1.0);
      // Residual rows: every pair touching the residual local groups, weights r/8.
      std::vector<double> residual(std::size_t{locals} * locals, 0.0);
      std::uniform_int_distribution<int> pick(-4, 4);
      for (std::uint32_t i = 0; i < locals; ++i) {
        // Starting at max(i, order) keeps j residual and i <= j, so pairs inside the coset are
        // left to the kernel. With order 6 and two residual groups this gives 12 + 2 + 1 = 15
        // entries; without residual groups the loop is empty.
        for (std::uint32_t j = std::max(i, order); j < locals; ++j) {
          const int r = pick(random);
          // Eighths of small integers are exact in binary, so these weights add no rounding. Both
          // triangles are filled because the dense sum visits ordered pairs.
          residual[i * locals + j] = residual[j * locals + i] = r / 8.0;
          spec.add_entry(i, j, i == j ? r : 2 * r, 8, i == j ? 1.0 : 2.0);
        }
      }
      const RecurrenceColorContraction contraction = decode_color_contraction_payload(spec.encode());
      const auto& reduction = std::get<SymmetricGroupColorReduction>(*contraction.runtime_factorization);
      const DestinationAmplitudes amplitudes(contraction.destination_count, 5, random);
      std::vector<double> dense, scales;
      dense_component_sums(contraction, amplitudes, locals,
                           [&](std::size_t t, std::size_t u) {
                             return t < order && u < order ? matrix.at(t, u) : residual[t * locals + u];
                           },
                           dense, scales);

      std::vector<HelicityRecord> records(contraction.destination_count);
      for (std::uint32_t g = 0; g < contraction.group_count; ++g) {
        // Records are indexed by destination, not by group. Setting the helicity to the component
        // makes selection by helicity pick the same destinations as selection by component, so the
        // two reducers can be compared.
        records[contraction.destinations[g]].resolved_helicity = contraction.group_components[g];
      }
      SymmetricGroupWorkspace workspace(reduction, 1);
      std::vector<double> plain, selected;
      const AmplitudeDestinationPlanes planes = amplitudes.planes(contraction.destination_count);
      for (std::uint32_t component = 0; component < 2; ++component) {
        symmetric_group_color_reduce(reduction, workspace, amplitudes.lanes, {contraction, component, planes});
        // The workspace is shared by both reducers and both components, so each result is copied
        // out before the next reduction runs. Appending in component order reproduces the layout
        // of `dense`.
        for (const double v : workspace.reduced_lane_view(amplitudes.lanes)) plain.push_back(v);
        const HelicityAmplitudeDestinationPlanes<HelicityRecord> helicity_planes{
            component, amplitudes.real, amplitudes.imaginary, records, static_cast<std::uint32_t>(amplitudes.lanes),
            static_cast<std::uint32_t>(amplitudes.stride), contraction.destination_count};
        symmetric_group_color_reduce_for_helicity<HelicityRecord>(reduction, workspace, amplitudes.lanes,
                                                  {contraction, component, helicity_planes});
        for (const double v : workspace.reduced_lane_view(amplitudes.lanes)) selected.push_back(v);
      }
      expect_sums_near(plain, dense, scales);
      // Exact equality, with no tolerance: the two reducers have to agree to the last bit, not
      // just to rounding.
      EXPECT_EQ(selected, plain);
      // Once the workspace has grown to the tile, a reduction allocates nothing.
      EXPECT_EQ(test::heap_peak_of([&] {
                  symmetric_group_color_reduce(reduction, workspace, amplitudes.lanes, {contraction, 1, planes});
                }),
                0u);
    }
  }
}

}  // namespace
}  // namespace trindle
