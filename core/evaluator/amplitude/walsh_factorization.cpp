/*
 * Turns declared cosets and a sparse list of colour-matrix entries into the terms of a
 * Walsh-Hadamard basis. The cosets are checked and flattened first, each local group gets its
 * coset and position, the entries go into a symmetric sparse matrix, and its nonzero elements are
 * tested for XOR invariance. Only after that may one reference row stand for a whole coset-pair
 * block and be transformed into coefficients. A failed check throws, so no partial factorization
 * is returned.
 */
#include "evaluator/amplitude/walsh_factorization.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace trindle {
namespace {

[[noreturn]] void refuse_walsh_block(const char* message) { throw TrindleError::invalid_argument(message); }

// The canonical colour matrix, one value per stored pair (a ≤ b); every other element is 0.
class SparseWalshMatrix {
 public:
  // The caller must make sure that the square of the group count fits in 64 bits, because keys are
  // packed from it.
  explicit SparseWalshMatrix(std::uint64_t local_group_count, std::size_t entries) : width_(local_group_count) {
    values_.reserve(entries);
  }
  // False when the pair is already stored.
  bool insert(std::uint64_t a, std::uint64_t b, double value) { return values_.emplace(key(a, b), value).second; }
  double at(std::uint64_t a, std::uint64_t b) const {
    const auto found = values_.find(key(a, b));
    return found == values_.end() ? 0.0 : found->second;
  }
  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [k, value] : values_) visit(k / width_, k % width_, value);
  }

 private:
  // With width 8, the pairs (5, 2) and (2, 5) both give 2·8 + 5 = 21, which makes lookups
  // symmetric and lets insert detect a mirrored duplicate.
  std::uint64_t key(std::uint64_t a, std::uint64_t b) const noexcept {
    return a <= b ? a * width_ + b : b * width_ + a;
  }
  std::uint64_t width_;
  std::unordered_map<std::uint64_t, double> values_;
};

struct WalshCosetCounts {
  std::uint64_t block_nonzeros = 0;      // nonzero elements of the coset-pair block, ordered pairs
  std::uint64_t reference_nonzeros = 0;  // nonzero elements of its reference row M[a_0][b_j]
};

// The declared cosets, flat, with their count and order, checked to partition the local groups.
struct DeclaredWalshCosets {
  GenericWalshKind kind = GenericWalshKind::KleinFour;
  std::uint64_t order = 0;
  std::vector<std::uint64_t> flat;
};

// Reads either manifest form into one flat list in which coset c starts at position c·order. Only
// sizes are checked here; whether the indices are in range and distinct is left to the caller.
DeclaredWalshCosets declared_walsh_cosets(const GenericFactorizedColorContractionBlockManifest& block,
                                          std::uint64_t local_group_count) {
  DeclaredWalshCosets out;
  std::uint64_t total = 0;
  if (const auto* klein = std::get_if<KleinFourWalshColorBlockManifest>(&block)) {
    out.kind = GenericWalshKind::KleinFour;
    out.order = 4;
    if (!checked_mul(klein->cosets.size(), 4, total)) refuse_walsh_block("factorized color contraction coset count overflows");
    if (total != local_group_count) refuse_walsh_block("factorized color contraction cosets do not match local groups");
    out.flat.reserve(total);
    for (const auto& coset : klein->cosets) out.flat.insert(out.flat.end(), coset.begin(), coset.end());
  } else {
    const auto& abelian = std::get<ElementaryAbelianWalshColorBlockManifest>(block);
    if (abelian.rank < 3) refuse_walsh_block("elementary-Abelian Walsh color contraction rank must be at least three");
    if (abelian.rank >= (std::uint64_t{1} << 32)) refuse_walsh_block("elementary-Abelian Walsh color contraction rank is too large");
    if (abelian.rank > 63) refuse_walsh_block("elementary-Abelian Walsh color contraction subgroup order overflows");
    out.kind = GenericWalshKind::ElementaryAbelian;
    out.order = std::uint64_t{1} << abelian.rank;
    if (!checked_mul(abelian.cosets.size(), out.order, total)) {
      refuse_walsh_block("factorized color contraction coset count overflows");
    }
    // The total is count times order, not a sum of real sizes, so each size is tested too: cosets
    // of 7 and 9 groups would shift the borders in the flat list.
    const bool shaped = std::all_of(abelian.cosets.begin(), abelian.cosets.end(),
                                    [&](const std::vector<std::uint64_t>& c) { return c.size() == out.order; });
    if (!shaped || total != local_group_count) {
      refuse_walsh_block("elementary-Abelian Walsh color contraction cosets do not match rank or local groups");
    }
    out.flat.reserve(total);
    for (const auto& coset : abelian.cosets) out.flat.insert(out.flat.end(), coset.begin(), coset.end());
  }
  return out;
}

}  // namespace

// For {1, 2, 3, 4} the first pass gives {3, −1, 7, −1} and the second {10, −2, −4, 0}. Both inputs
// of a butterfly are read before either is overwritten. Nothing is divided, so scaling is up to
// the caller.
void walsh_hadamard_transform(std::span<double> values) noexcept {
  const std::size_t n = values.size();
  for (std::size_t half = 1; half < n; half *= 2) {
    for (std::size_t start = 0; start < n; start += 2 * half) {
      for (std::size_t i = start; i < start + half; ++i) {
        const double x = values[i], y = values[i + half];
        values[i] = x + y;
        values[i + half] = x - y;
      }
    }
  }
}

GenericWalshFactorization factorize_walsh_color_block(const GenericFactorizedColorContractionBlockManifest& block,
                                                      std::uint64_t local_group_count,
                                                      std::span<const GenericContractionEntry> entries) {
  DeclaredWalshCosets declared = declared_walsh_cosets(block, local_group_count);
  const std::uint64_t n = declared.order;
  const std::uint64_t m = local_group_count / n;
  const bool klein = declared.kind == GenericWalshKind::KleinFour;

  // Where each local group stands: its coset and its position there.
  constexpr std::uint64_t kUnseen = ~std::uint64_t{0};
  std::vector<std::uint64_t> coset_of(local_group_count, kUnseen), place_of(local_group_count, 0);
  for (std::uint64_t i = 0; i < declared.flat.size(); ++i) {
    const std::uint64_t g = declared.flat[i];
    if (g >= local_group_count) refuse_walsh_block("factorized color contraction coset index is out of bounds");
    if (coset_of[g] != kUnseen) refuse_walsh_block("factorized color contraction cosets contain a duplicate index");
    coset_of[g] = i / n;
    place_of[g] = i % n;
  }
  if (std::find(coset_of.begin(), coset_of.end(), kUnseen) != coset_of.end()) {
    refuse_walsh_block("factorized color contraction cosets do not partition local groups");
  }

  // Only the fit matters here: it guarantees that no packed key wraps, neither a group pair's, at
  // most L² − 1, nor a coset pair's further down.
  std::uint64_t cells = 0;
  if (!checked_mul(local_group_count, local_group_count, cells)) {
    refuse_walsh_block("factorized color contraction matrix size overflows");
  }
  SparseWalshMatrix matrix(local_group_count, entries.size());
  for (const GenericContractionEntry& e : entries) {
    TRINDLE_INVARIANT(e.left < local_group_count && e.right < local_group_count, "factorized colour contraction entry");
    // Written as a negated equality so that a NaN imaginary part is refused too.
    if (!(e.weight_imag == 0.0)) refuse_walsh_block("factorized color contraction requires real weights");
    if (!std::isfinite(e.weight_real) || !std::isfinite(e.symmetry_factor)) {
      refuse_walsh_block("factorized color contraction weights must be finite");
    }
    double value = e.weight_real * e.symmetry_factor;
    // An off-diagonal entry carries the weight of both (a, b) and (b, a), so each element gets
    // half: weight 3 with symmetry factor 2 is stored as 6 on the diagonal and as 3 off it.
    if (e.left != e.right) value = value * 0.5;
    // The duplicate check precedes the value check.
    if (!matrix.insert(e.left, e.right, value)) refuse_walsh_block("factorized color contraction has a duplicate matrix entry");
    if (!std::isfinite(value)) refuse_walsh_block("factorized color contraction matrix weight is not finite");
  }

  // Invariance, from the nonzero elements alone: every nonzero M[a_k][b_i] of a coset pair (c1 ≤ c2)
  // must equal M[a_0][b_(k XOR i)], and the pair's block must hold N nonzeros per nonzero of that
  // reference row, so that no element the reference row sets is left zero.
  const char* const not_invariant = klein
                                        ? "factorized color contraction matrix is not invariant under its Klein-four action"
                                        : "factorized color contraction matrix is not invariant under its elementary-Abelian XOR action";
  const auto first_of = [&](std::uint64_t coset) { return declared.flat[coset * n]; };
  const auto member_of = [&](std::uint64_t coset, std::uint64_t place) { return declared.flat[coset * n + place]; };
  std::unordered_map<std::uint64_t, WalshCosetCounts> pairs;
  matrix.for_each([&](std::uint64_t a, std::uint64_t b, double value) {
    if (value == 0.0) return;
    std::uint64_t ca = coset_of[a], cb = coset_of[b], ka = place_of[a], kb = place_of[b];
    if (ca > cb) {
      std::swap(ca, cb);
      std::swap(ka, kb);
    }
    // For positions 1 and 3 the reference element is the first group of ca against position 1 XOR
    // 3 = 2 of cb. The comparison is exact, so weights that differ only by rounding are refused.
    if (matrix.at(first_of(ca), member_of(cb, ka ^ kb)) != value) refuse_walsh_block(not_invariant);
    WalshCosetCounts& counts = pairs[ca * m + cb];
    // A pair inside one coset is stored once but fills two elements of the block, and its mirror
    // may be the one in the reference row, hence the kb test. A Klein-four coset with reference
    // row {1, 5, 0, 0} has 4 diagonal and 4 off-diagonal nonzeros, and 2·4 = 8 passes.
    counts.block_nonzeros += (ca == cb && a != b) ? 2 : 1;
    if (ka == 0) ++counts.reference_nonzeros;
    if (ca == cb && a != b && kb == 0) ++counts.reference_nonzeros;
  });
  std::vector<std::uint64_t> active;  // coset pairs with a nonzero reference row, c1·m + c2 ascending
  active.reserve(pairs.size());
  for (const auto& [key, counts] : pairs) {
    std::uint64_t expected = 0;
    if (!checked_mul(counts.reference_nonzeros, n, expected) || expected != counts.block_nonzeros) {
      refuse_walsh_block(not_invariant);
    }
    if (counts.reference_nonzeros != 0) active.push_back(key);
  }
  // The hash map yields keys in no fixed order; sorting makes the order of the terms reproducible.
  std::sort(active.begin(), active.end());

  GenericWalshFactorization out;
  out.kind = declared.kind;
  out.order = n;
  out.coset_count = m;
  // Only pairs with c1 ≤ c2 are kept, so a term between different cosets counts twice to stand for
  // its mirror.
  const auto symmetry_of = [](std::uint64_t c1, std::uint64_t c2) { return c1 == c2 ? 1.0 : 2.0; };
  const auto check_coefficient = [](double w) {
    if (!std::isfinite(w)) refuse_walsh_block("factorized color contraction Walsh weight is not finite");
  };
  // The four sums apply the character signs directly: l = 1 negates positions 1 and 3, l = 2
  // negates 2 and 3, l = 3 negates 1 and 2. These weights are not divided by the order, unlike
  // those of the other branch, and the terms run by l first.
  if (klein) {
    std::vector<std::array<double, 4>> coefficients;
    coefficients.reserve(active.size());
    for (const std::uint64_t key : active) {
      const std::uint64_t c1 = key / m, c2 = key % m;
      const std::uint64_t a0 = first_of(c1);
      const double r0 = matrix.at(a0, member_of(c2, 0)), r1 = matrix.at(a0, member_of(c2, 1));
      const double r2 = matrix.at(a0, member_of(c2, 2)), r3 = matrix.at(a0, member_of(c2, 3));
      coefficients.push_back({r0 + 0.0 + r1 + r2 + r3, r0 + 0.0 - r1 + r2 - r3, r0 + 0.0 + r1 - r2 - r3,
                              r0 + 0.0 - r1 - r2 + r3});
    }
    for (std::uint64_t l = 0; l < 4; ++l) {
      for (std::size_t p = 0; p < active.size(); ++p) {
        const double w = coefficients[p][l];
        check_coefficient(w);
        if (w == 0.0) continue;
        const std::uint64_t c1 = active[p] / m, c2 = active[p] % m;
        out.terms.push_back({l * m + c1, l * m + c2, {w, 0.0}, symmetry_of(c1, c2)});
      }
    }
  } else {
    std::vector<double> row(n);
    const double order = static_cast<double>(n);
    for (const std::uint64_t key : active) {
      const std::uint64_t c1 = key / m, c2 = key % m;
      const std::uint64_t a0 = first_of(c1);
      // The row is refilled for each pair, since the transform overwrites it. A transformed value
      // of 16 at order 8 becomes a weight of 2, and the terms run by coset pair first.
      for (std::uint64_t j = 0; j < n; ++j) row[j] = matrix.at(a0, member_of(c2, j));
      walsh_hadamard_transform(row);
      for (std::uint64_t l = 0; l < n; ++l) {
        check_coefficient(row[l]);
        if (row[l] == 0.0) continue;
        out.terms.push_back({c1 + l * m, c2 + l * m, {row[l] / order, 0.0}, symmetry_of(c1, c2)});
      }
    }
  }
  // first_of and member_of read this list by reference, so it is moved out only after the last
  // term is built.
  out.cosets = std::move(declared.flat);
  return out;
}

}  // namespace trindle
