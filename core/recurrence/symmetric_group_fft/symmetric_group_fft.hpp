// The Fourier transform over the symmetric group S_n, n <= 10, in Young's orthogonal form.
//
// A function on S_n is one complex value per permutation, permutations in lexicographic rank
// order. Its transform is one d x d matrix F(lambda) = sum_pi x(pi) rho_lambda(pi) per partition
// lambda of n. A batch of L lanes (one per point of a tile) is stored value-major with the lane
// innermost: the value of lane l at index q is element q * L + l. In the output, irrep lambda
// (dimension d, coefficient offset o) occupies coefficients o .. o + d^2 - 1, column by column:
// F(lambda)[r][c] is coefficient o + c * d + r.
//
// Permutations are in one-line notation and compose as functions, (s o t)(p) = s(t(p)); every
// representation here is a homomorphism for that product.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace trindle {

// One-line notation packed in 4-bit nibbles: bits 4p .. 4p + 3 hold pi(p); higher bits are zero.
using PermutationCode = std::uint64_t;

// The largest degree the plan supports.
inline constexpr std::size_t kSymmetricGroupFftMaxDegree = 10;

// The cell of a tableau that holds one entry.
struct YoungBox {
  std::uint8_t row = 0;
  std::uint8_t column = 0;

  friend bool operator==(const YoungBox&, const YoungBox&) = default;
  friend auto operator<=>(const YoungBox&, const YoungBox&) = default;
};

// A standard tableau as the cells of entries 0 .. k-1, in the order they were filled.
struct YoungTableau {
  std::vector<YoungBox> boxes;
};

// A removable corner of a shape: the child irrep of level k-1 and the basis index of the first
// tableau that ends in this corner.
struct YoungBranch {
  std::uint32_t child = 0;
  std::uint32_t basis_offset = 0;
};

// Row `t` of the matrix of one adjacent transposition: rho(s_j)[t][t] = diagonal and, when
// partner != t, rho(s_j)[t][partner] = off_diagonal.
struct YoungGeneratorEntry {
  double diagonal = 0.0;
  double off_diagonal = 0.0;
  std::uint32_t partner = 0;
};

struct YoungIrrep {
  std::vector<std::uint8_t> shape;      // row lengths, non-increasing, no zero rows
  std::vector<YoungBranch> branches;    // one per removable corner, in increasing row order
  std::vector<YoungTableau> tableaux;   // the basis, in last-letter order
  std::vector<YoungGeneratorEntry> generators;  // entry of s_j and tableau t at j * d + t
  std::size_t dimension = 0;
  std::size_t coefficient_offset = 0;   // where the irrep's Fourier block starts in its level
};

// The irreps of S_k in partition order.
struct YoungLevel {
  std::vector<YoungIrrep> irreps;
  std::size_t degree = 0;
  std::size_t coefficient_count = 0;  // sum of d^2, equal to k!
  std::size_t max_dimension = 0;
};

struct CompiledS3Term {
  std::uint8_t input = 0;
  double coefficient = 0.0;
};

// The degree-3 transform of one lane as a sparse real 6 x 6 matrix: output k sums the terms
// row_offsets[k] .. row_offsets[k+1] - 1.
struct CompiledS3Transform {
  std::array<std::uint8_t, 7> row_offsets{};
  std::vector<CompiledS3Term> terms;
};

class SymmetricGroupFftWorkspace;

// Everything the transform needs that depends only on the degree. Built once per decoded
// colour-contraction payload, immutable afterwards and shared read-only.
struct SymmetricGroupFftPlan {
  std::vector<std::uint64_t> factorials;  // k! for k = 0..n
  std::vector<YoungLevel> levels;         // level k describes S_k, k = 0..n
  // For each position of the recursive coset order, the lexicographic rank of the permutation
  // standing there.
  std::vector<std::uint32_t> reorder;
  std::size_t degree = 0;
  std::size_t order = 0;
  std::size_t max_block_dimension = 0;
  std::optional<CompiledS3Transform> compiled_s3;  // present exactly when n = 3

  // InvalidArgument "symmetric-group FFT degree {} exceeds supported maximum {}" above 10; the
  // other failures bound the data model and cannot be reached for n <= 10.
  static SymmetricGroupFftPlan build(std::size_t degree);

  // The irreps of level n, in partition order: the Fourier blocks of the whole group.
  std::span<const YoungIrrep> top_irreps() const;

  // The lexicographic rank of the inverse of the permutation of rank `index`.
  std::size_t inverse_lexicographic_index(std::size_t index) const;

  // Transforms `lanes` lanes of `input` (lanes * n! values, lexicographic order) into `output`
  // (lanes * n! coefficients). Every argument is checked before anything is written; input and
  // output must not overlap the workspace.
  void transform(std::size_t lanes, std::span<const std::complex<double>> input,
                 std::span<std::complex<double>> output, SymmetricGroupFftWorkspace& workspace) const;
};

// Scratch of the transform for up to `lane_capacity` lanes: the input gathered into recursive
// order (also one of the two ping-pong buffers) and the block of the irrep being combined.
class SymmetricGroupFftWorkspace {
 public:
  // InvalidArgument on zero lanes, an overflowing size or a failed allocation.
  SymmetricGroupFftWorkspace(const SymmetricGroupFftPlan& plan, std::size_t lanes);

  std::vector<std::complex<double>> permutation_buffer;  // order x capacity, zeroed at creation
  std::vector<std::complex<double>> block_workspace;     // max_block_dimension^2 x capacity
  std::size_t degree = 0;
  std::size_t order = 0;
  std::size_t lane_capacity = 0;
};

// The partitions of k, parts non-increasing, in partition order ([4], [3,1], [2,2], [2,1,1],
// [1,1,1,1] for k = 4).
std::vector<std::vector<std::uint8_t>> young_partitions(std::size_t k);

// The lexicographic rank of a permutation code of `degree` entries; `factorials` must reach
// (degree - 1)!. Internal "recursive permutation code is invalid" for a code that is not a
// permutation.
std::size_t lexicographic_permutation_rank(PermutationCode code, std::size_t degree,
                                           std::span<const std::uint64_t> factorials);

// The transform of a degree-3 plan as a sparse matrix; the last step of building such a plan.
CompiledS3Transform compile_scalar_s3_transform(const SymmetricGroupFftPlan& plan);

// One step of the transform: combines the k transforms over S_(k-1) of each chunk of k!
// coefficients of `source` into the transform over S_k in `destination`. `source` and
// `destination` hold order x L values, `block_workspace` at least the largest d^2 x L of `level`.
// The one-lane and the lane form do the same arithmetic; the plan's invariants they rely on are
// checked once per call (Internal "{}: internal invariant violated").
void symmetric_group_fft_level_step(const YoungLevel& level, const YoungLevel& child_level,
                                    std::span<const std::complex<double>> source,
                                    std::span<std::complex<double>> destination,
                                    std::span<std::complex<double>> block_workspace, std::size_t order);
void symmetric_group_fft_level_step_lanes(const YoungLevel& level, const YoungLevel& child_level,
                                          std::span<const std::complex<double>> source,
                                          std::span<std::complex<double>> destination,
                                          std::span<std::complex<double>> block_workspace, std::size_t order,
                                          std::size_t lanes);

}  // namespace trindle
