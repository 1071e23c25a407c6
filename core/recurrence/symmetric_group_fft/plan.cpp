/*
 * Builds the read-only tables that the transform over S_n runs on, and converts permutations
 * between packed codes and lexicographic ranks. Construction climbs from S_0 to S_n: each level
 * takes its basis tableaux from the level below, then derives the matrices of the adjacent
 * transpositions and the places of its Fourier blocks. A second climb lists the permutations coset
 * by coset and records their ranks, which tells the transform how to gather its input. The
 * factorials come first, since both climbs depend on them. Degree 3 ends with a sparse matrix
 * obtained by running the otherwise finished plan.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/try_reserve.hpp"
#include "recurrence/symmetric_group_fft/symmetric_group_fft.hpp"

namespace trindle {
namespace {

// The limit for values the plan stores in 32 bits, such as reorder ranks, child indices and basis
// offsets.
constexpr std::uint64_t kPlanU32Max = std::numeric_limits<std::uint32_t>::max();
// Permutation codes hold one 4-bit nibble per position.
constexpr std::size_t kPermutationCodeMaxDegree = 16;

// Entry k is k!, built from the entry before it. The 32-bit limit makes every rank, at most n! -
// 1, fit a reorder entry: 12! = 479001600 passes, 13! = 6227020800 fails.
std::vector<std::uint64_t> factorial_table(std::size_t n) {
  std::vector<std::uint64_t> table;
  if (const std::string_view reason = try_reserve([&] { table.reserve(n + 1); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "factorial table allocation failed: {}", reason);
  }
  table.push_back(1);
  for (std::uint64_t k = 1; k <= n; ++k) {
    std::uint64_t next = 0;
    if (!checked_mul(table.back(), k, next)) fail(ErrorKind::InvalidArgument, "symmetric-group order overflows usize");
    if (next > kPlanU32Max) {
      fail(ErrorKind::InvalidArgument, "symmetric-group order exceeds compact reorder-index capacity");
    }
    table.push_back(next);
  }
  return table;
}

// Tries the largest part first and never lets a later part exceed an earlier one, so each
// partition appears once and in partition order. `rows` is a shared prefix: every push is undone
// after the recursion, and only a completed partition is copied out. For 3 the result is [3],
// [2,1], [1,1,1].
void append_partitions(std::size_t remaining, std::size_t largest, std::vector<std::uint8_t>& rows,
                       std::vector<std::vector<std::uint8_t>>& out) {
  if (remaining == 0) {
    out.push_back(rows);
    return;
  }
  for (std::size_t part = std::min(largest, remaining); part >= 1; --part) {
    if (part > 255) fail(ErrorKind::Internal, "Young partition row length exceeds u8");
    rows.push_back(static_cast<std::uint8_t>(part));
    append_partitions(remaining - part, part, rows, out);
    rows.pop_back();
  }
}

// Column minus row, negative below the main diagonal, hence the signed type. The difference of two
// contents is the axial distance used for the generators.
std::int16_t young_content(const YoungBox& box) {
  return static_cast<std::int16_t>(static_cast<std::int16_t>(box.column) - static_cast<std::int16_t>(box.row));
}

// The irreps of S_1 .. S_n in turn: each one's branches and tableaux come from the level below.
YoungLevel build_young_level(std::size_t k, const YoungLevel& below, std::uint64_t group_order) {
  YoungLevel level;
  level.degree = k;
  const std::vector<std::vector<std::uint8_t>> partitions = young_partitions(k);
  if (const std::string_view reason = try_reserve([&] { level.irreps.reserve(partitions.size()); });
      !reason.empty()) {
    fail(ErrorKind::Internal, "Young-irrep allocation failed: {}", reason);
  }
  for (const std::vector<std::uint8_t>& shape : partitions) {
    YoungIrrep irrep;
    irrep.shape = shape;
    std::size_t offset = 0;
    for (std::size_t row = 0; row < shape.size(); ++row) {
      const std::uint8_t next_length = row + 1 < shape.size() ? shape[row + 1] : 0;
      // Only a row strictly longer than the next one ends in a removable corner. Shape [3,1] has
      // two: row 0 leaves [2,1] and row 1 leaves [3].
      if (shape[row] <= next_length) continue;
      std::vector<std::uint8_t> child_shape = shape;
      // A corner row can shrink to zero only if no row follows it, so dropping the last element is
      // enough to keep the shape free of zero rows.
      if (--child_shape[row] == 0) child_shape.pop_back();
      const auto child = std::find_if(below.irreps.begin(), below.irreps.end(),
                                      [&](const YoungIrrep& candidate) { return candidate.shape == child_shape; });
      if (child == below.irreps.end()) fail(ErrorKind::Internal, "Young branching child shape is absent");
      const auto child_index = static_cast<std::size_t>(child - below.irreps.begin());
      if (child_index > kPlanU32Max) fail(ErrorKind::Internal, "Young child-irrep index exceeds u32");
      if (offset > kPlanU32Max) fail(ErrorKind::Internal, "Young branch basis offset exceeds u32");
      // The offset is the number of tableaux already added. For [3,1] the child [2,1] takes basis
      // indices 0 and 1, and the child [3] starts at 2, giving dimension 3.
      irrep.branches.push_back({static_cast<std::uint32_t>(child_index), static_cast<std::uint32_t>(offset)});
      if (row > 255) fail(ErrorKind::Internal, "Young tableau row exceeds u8");
      const YoungBox corner{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(shape[row] - 1)};
      // Keeping the child's tableau order inside the branch makes the basis restrict to the
      // child's basis as one contiguous block. The level step depends on this layout, so the
      // tableaux must not be sorted in place.
      for (const YoungTableau& tableau : child->tableaux) {
        YoungTableau extended{tableau.boxes};
        extended.boxes.push_back(corner);
        irrep.tableaux.push_back(std::move(extended));
      }
      if (!checked_add(offset, child->dimension, offset)) {
        fail(ErrorKind::Internal, "Young-irrep dimension overflows usize");
      }
    }
    const std::size_t d = irrep.tableaux.size();
    if (d != offset || d == 0) fail(ErrorKind::Internal, "Young branching produced an invalid dimension");
    irrep.dimension = d;

    if (k >= 2) {
      std::size_t entries = 0;
      if (!checked_mul(k - 1, d, entries)) fail(ErrorKind::Internal, "Young generator table size overflows usize");
      if (const std::string_view reason = try_reserve([&] { irrep.generators.reserve(entries); }); !reason.empty()) {
        fail(ErrorKind::Internal, "Young generator allocation failed: {}", reason);
      }
      // The tableaux sorted by value, to find the one with two entries exchanged.
      std::vector<std::uint32_t> by_value(d);
      for (std::size_t t = 0; t < d; ++t) by_value[t] = static_cast<std::uint32_t>(t);
      std::sort(by_value.begin(), by_value.end(), [&](std::uint32_t a, std::uint32_t b) {
        return irrep.tableaux[a].boxes < irrep.tableaux[b].boxes;
      });
      std::vector<YoungBox> exchanged;
      for (std::size_t j = 0; j + 1 < k; ++j) {
        for (std::size_t t = 0; t < d; ++t) {
          const std::vector<YoungBox>& boxes = irrep.tableaux[t].boxes;
          // The signed distance from entry j to entry j + 1. In shape [2,1], the tableau (0,0),
          // (1,0), (0,1) has distance 1 - (-1) = 2 for j = 1, so its diagonal is 1/2, its
          // off-diagonal is sqrt(3/4), and its partner is the other tableau, whose diagonal is
          // -1/2.
          const auto axial = static_cast<std::int16_t>(young_content(boxes[j + 1]) - young_content(boxes[j]));
          if (axial == 0) fail(ErrorKind::Internal, "standard Young tableau has zero axial distance");
          std::size_t partner = t;
          // At distance 1 or -1 the two entries are neighbours in a row or column, and exchanging
          // them would not give a standard tableau. The partner then stays t and the off-diagonal
          // comes out as 0.
          if (axial != 1 && axial != -1) {
            exchanged = boxes;
            std::swap(exchanged[j], exchanged[j + 1]);
            const auto found = std::lower_bound(by_value.begin(), by_value.end(), exchanged,
                                                [&](std::uint32_t index, const std::vector<YoungBox>& key) {
                                                  return irrep.tableaux[index].boxes < key;
                                                });
            if (found == by_value.end() || irrep.tableaux[*found].boxes != exchanged) {
              fail(ErrorKind::Internal, "Young generator partner tableau is absent");
            }
            partner = *found;
            if (partner > kPlanU32Max) fail(ErrorKind::Internal, "Young generator partner exceeds u32");
          }
          const double diagonal = 1.0 / static_cast<double>(axial);
          irrep.generators.push_back(YoungGeneratorEntry{
              diagonal, std::sqrt(std::max(0.0, 1.0 - diagonal * diagonal)), static_cast<std::uint32_t>(partner)});
        }
      }
    }

    std::size_t block = 0;
    if (!checked_mul(d, d, block)) fail(ErrorKind::Internal, "Young Fourier block size overflows usize");
    // Blocks are packed in irrep order, so the running count is the start of this one. For degree
    // 3 the dimensions 1, 2, 1 give offsets 0, 1, 5 and a total of 6.
    irrep.coefficient_offset = level.coefficient_count;
    if (!checked_add(level.coefficient_count, block, level.coefficient_count)) {
      fail(ErrorKind::Internal, "Young coefficient count overflows usize");
    }
    level.max_dimension = std::max(level.max_dimension, d);
    level.irreps.push_back(std::move(irrep));
  }
  // The squared dimensions of the irreps of S_k add up to k!, so a lost or repeated tableau shows
  // up here.
  if (level.coefficient_count != group_order) {
    fail(ErrorKind::Internal, "Young dimensions square to {}, expected group order {}", level.coefficient_count,
         group_order);
  }
  return level;
}

// The base of the climb: one irrep with an empty shape and one empty tableau. Shape [1] of level 1
// loses its only cell and finds this irrep as its child; without the empty tableau there would be
// nothing to extend.
YoungLevel young_level_zero() {
  YoungLevel level;
  YoungIrrep irrep;
  irrep.tableaux.emplace_back();
  irrep.dimension = 1;
  level.irreps.push_back(std::move(irrep));
  level.coefficient_count = 1;
  level.max_dimension = 1;
  return level;
}

// The code of degree k at recursive position c * (k-1)! + i: the code at position i of degree
// k-1, its values renumbered around c, with c appended.
PermutationCode extend_permutation_code(PermutationCode code, std::size_t k, std::size_t c) {
  PermutationCode out = 0;
  for (std::size_t p = 0; p + 1 < k; ++p) {
    // Values from c upwards move up by one to leave c free. With k = 3 and c = 1, the permutation
    // (0, 1) becomes (0, 2) and then (0, 2, 1).
    const std::uint64_t value = (code >> (4 * p)) & 0xF;
    out |= (value < c ? value : value + 1) << (4 * p);
  }
  return out | (static_cast<std::uint64_t>(c) << (4 * (k - 1)));
}

// Grows the codes degree by degree, with c as the outer loop, so each run of (k-1)! positions
// shares its last value and forms one coset. For n = 3 the permutations are 210, 120, 201, 021,
// 102, 012, and the map is 5, 3, 4, 1, 2, 0.
std::vector<std::uint32_t> recursive_reorder(std::size_t n, std::span<const std::uint64_t> factorials) {
  std::vector<std::uint32_t> reorder;
  if (const std::string_view reason = try_reserve([&] { reorder.reserve(factorials[n]); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "permutation reorder allocation failed: {}", reason);
  }
  const auto append_rank = [&](PermutationCode code) {
    const std::size_t rank = lexicographic_permutation_rank(code, n, factorials);
    if (rank > kPlanU32Max) fail(ErrorKind::Internal, "lexicographic rank exceeds u32");
    reorder.push_back(static_cast<std::uint32_t>(rank));
  };
  std::vector<PermutationCode> codes{0};  // degree 0
  if (n == 0) append_rank(0);
  std::vector<PermutationCode> next;
  for (std::size_t k = 1; k <= n; ++k) {
    // The last degree goes straight to ranks, so the code lists never hold more than (n-1)!
    // entries.
    if (k == n) {
      for (std::size_t c = 0; c < k; ++c) {
        for (const PermutationCode code : codes) append_rank(extend_permutation_code(code, k, c));
      }
      break;
    }
    next.clear();
    if (const std::string_view reason = try_reserve([&] { next.reserve(factorials[k]); }); !reason.empty()) {
      fail(ErrorKind::InvalidArgument, "permutation-code allocation failed: {}", reason);
    }
    for (std::size_t c = 0; c < k; ++c) {
      for (const PermutationCode code : codes) next.push_back(extend_permutation_code(code, k, c));
    }
    codes.swap(next);
  }
  return reorder;
}

// With the right length, every rank in range and none repeated, each rank must occur exactly once,
// so no input value is dropped or gathered twice.
void check_reorder_map(std::span<const std::uint32_t> reorder, std::uint64_t order) {
  if (reorder.size() != order) fail(ErrorKind::Internal, "permutation reorder map has the wrong length");
  std::vector<std::uint8_t> seen;
  if (const std::string_view reason = try_reserve([&] { seen.assign(order, 0); }); !reason.empty()) {
    fail(ErrorKind::InvalidArgument, "reorder validation allocation failed: {}", reason);
  }
  for (const std::uint32_t rank : reorder) {
    if (rank >= order || seen[rank] != 0) fail(ErrorKind::Internal, "permutation reorder map is not bijective");
    seen[rank] = 1;
  }
}

}  // namespace

// For k = 0 the result is one empty partition, not an empty list.
std::vector<std::vector<std::uint8_t>> young_partitions(std::size_t k) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> rows;
  append_partitions(k, k, rows, out);
  return out;
}

std::size_t lexicographic_permutation_rank(PermutationCode code, std::size_t degree,
                                           std::span<const std::uint64_t> factorials) {
  if (degree == 0) return 0;
  TRINDLE_INVARIANT(degree <= kPermutationCodeMaxDegree && factorials.size() >= degree,
                    "lexicographic permutation rank factorial table");
  std::uint32_t used = 0;
  std::size_t rank = 0;
  for (std::size_t p = 0; p < degree; ++p) {
    const auto value = static_cast<std::uint32_t>((code >> (4 * p)) & 0xF);
    if (value >= degree || (used >> value & 1u) != 0) {
      fail(ErrorKind::Internal, "recursive permutation code is invalid");
    }
    // The digit counts the unused values smaller than this one, and is weighted by the number of
    // ways to arrange the positions that follow. For (1, 2, 0) the digits are 1, 1, 0 and the rank
    // is 1 * 2 + 1 * 1 + 0 = 3.
    const auto digit = static_cast<std::uint64_t>(value - std::popcount(used & ((1u << value) - 1u)));
    used |= 1u << value;
    std::uint64_t term = 0;
    if (!checked_mul(digit, factorials[degree - 1 - p], term) || !checked_add(rank, term, rank)) {
      fail(ErrorKind::Internal, "lexicographic permutation rank overflows usize");
    }
  }
  return rank;
}

SymmetricGroupFftPlan SymmetricGroupFftPlan::build(std::size_t n) {
  if (n > kSymmetricGroupFftMaxDegree) {
    fail(ErrorKind::InvalidArgument, "symmetric-group FFT degree {} exceeds supported maximum {}", n,
         kSymmetricGroupFftMaxDegree);
  }
  SymmetricGroupFftPlan plan;
  plan.factorials = factorial_table(n);
  plan.levels.reserve(n + 1);
  plan.levels.push_back(young_level_zero());
  for (std::size_t k = 1; k <= n; ++k) {
    plan.levels.push_back(build_young_level(k, plan.levels[k - 1], plan.factorials[k]));
  }
  plan.reorder = recursive_reorder(n, plan.factorials);
  check_reorder_map(plan.reorder, plan.factorials[n]);
  for (const YoungLevel& level : plan.levels) {
    plan.max_block_dimension = std::max(plan.max_block_dimension, level.max_dimension);
  }
  plan.degree = n;
  plan.order = plan.factorials[n];
  // Must stay last: compiling runs the recursive transform on this plan and needs its levels,
  // reorder map, order and block dimension already set.
  if (n == 3) plan.compiled_s3 = compile_scalar_s3_transform(plan);
  return plan;
}

// The span points into `levels` and is valid only as long as the plan is alive and unchanged.
std::span<const YoungIrrep> SymmetricGroupFftPlan::top_irreps() const {
  TRINDLE_INVARIANT(degree < levels.size(), "symmetric-group FFT top level");
  return levels[degree].irreps;
}

std::size_t SymmetricGroupFftPlan::inverse_lexicographic_index(std::size_t index) const {
  if (index >= order) {
    fail(ErrorKind::InvalidArgument, "symmetric-group permutation index {} exceeds group order {}", index, order);
  }
  const std::size_t n = degree;
  if (factorials.size() <= n || index >= factorials[n]) {
    fail(ErrorKind::InvalidArgument, "lexicographic permutation rank is out of bounds");
  }
  TRINDLE_INVARIANT(n <= kPermutationCodeMaxDegree, "symmetric-group permutation degree");
  std::uint8_t remaining[kPermutationCodeMaxDegree];
  for (std::size_t v = 0; v < n; ++v) remaining[v] = static_cast<std::uint8_t>(v);
  std::size_t left = n;
  PermutationCode inverse = 0;
  // Unranks the permutation and writes its inverse at once. Index 3 of degree 3 selects the values
  // 1, 2, 0; storing each position under its value gives (2, 0, 1), which has rank 4.
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint64_t step = factorials[n - 1 - p];
    const std::size_t digit = index / step;
    index %= step;
    if (digit >= left) fail(ErrorKind::Internal, "lexicographic unrank selected an invalid digit");
    const std::uint8_t value = remaining[digit];
    // Closes the gap while keeping the remaining values ascending, which the next digit relies on.
    // The copy moves towards the front, so the overlap is allowed.
    std::copy(remaining + digit + 1, remaining + left, remaining + digit);
    --left;
    inverse |= static_cast<PermutationCode>(p) << (4 * value);
  }
  return lexicographic_permutation_rank(inverse, n, factorials);
}

}  // namespace trindle
