/*
 * Turns rows of complex amplitudes into one real number per point, a weighted sum of squares or of
 * pair products. Both public functions lead to the same dispatch, where the stage's reducer picks
 * the path: a diagonal sum over roots or group sums, a walk over expanded entries, or a repeated
 * block that may go through a Walsh transform. Bounds are checked before the loops over points,
 * because the inner helpers index without checks. The stage also lends its term list and scratch
 * buffer as work space, so two threads must not reduce the same stage at once.
 */
#include "evaluator/amplitude/generic_reduction.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace trindle {
namespace {

using ReductionAmplitude = std::complex<double>;

inline double squared_magnitude(double re, double im) noexcept { return re * re + im * im; }

// The sum of a coherent group's member amplitudes in one row.
inline ReductionAmplitude coherent_group_sum(const ReductionAmplitude* row, const std::vector<std::uint64_t>& members) noexcept {
  // Members add as complex numbers before any squaring, so they interfere: members 1 and -1 give
  // 0, where squaring them apart would give 2. An empty list gives 0.
  double re = 0.0, im = 0.0;
  for (const std::uint64_t m : members) {
    re += row[m].real();
    im += row[m].imag();
  }
  return {re, im};
}

// Must run before coherent_group_sum, which reads row[m] unchecked. Comparing with the stride, not
// the buffer size, also keeps a member from reaching into the next point's row.
void check_group_members(std::span<const CoherentAmplitudeGroup> groups, std::uint64_t row_stride) {
  for (const CoherentAmplitudeGroup& g : groups) {
    for (const std::uint64_t m : g.root_positions) TRINDLE_INVARIANT(m < row_stride, "coherent amplitude group member");
  }
}

// One shared sector is enough to take the group, and its whole sum then counts. A group without
// sector ids matches no selection.
bool group_in_selection(const CoherentAmplitudeGroup& group, const SectorIdSet& selection) {
  return std::any_of(group.color_sector_ids.begin(), group.color_sector_ids.end(),
                     [&](std::int64_t id) { return selection.count(id) != 0; });
}

// Builds the list of contributing terms once and applies it to every point, so sector lookups do
// not repeat per point. No selection and an empty selection differ: without one, every root or
// group counts under its all-sector weight, while an empty set selects nothing and leaves each
// point at 0.
void reduce_leading_color_diagonal(GenericAmplitudeStage& stage, const ReductionAmplitude* amplitudes, std::uint64_t points,
                                   std::uint64_t row_stride, std::span<double> out, const std::optional<SectorIdSet>& selection) {
  // The (position, weight) terms of one point: roots, or coherent groups when grouped.
  std::vector<std::pair<std::uint64_t, double>>& terms = stage.selected_terms;
  terms.clear();
  if (!stage.grouped) {
    const std::size_t roots = stage.all_sector_raw_sum_weights.size();
    TRINDLE_INVARIANT(stage.raw_sum_weights.size() == roots && roots <= row_stride, "amplitude root weights");
    for (std::uint64_t i = 0; i < roots; ++i) {
      if (!selection) {
        terms.emplace_back(i, stage.all_sector_raw_sum_weights[i]);
      } else if (i < stage.color_sector_ids.size() && stage.color_sector_ids[i] && selection->count(*stage.color_sector_ids[i]) != 0) {
        // A selected root takes its weight from raw_sum_weights, not from the all-sector table. A
        // root without a sector id is dropped under any selection.
        terms.emplace_back(i, stage.raw_sum_weights[i]);
      }
    }
    for (std::uint64_t p = 0; p < points; ++p) {
      const ReductionAmplitude* row = amplitudes + p * row_stride;
      double total = 0.0;
      for (const auto& [i, w] : terms) total += squared_magnitude(row[i].real(), row[i].imag()) * w;
      out[p] = total;
    }
    return;
  }
  const std::vector<CoherentAmplitudeGroup>& groups = stage.coherent_groups;
  check_group_members(groups, row_stride);
  for (std::uint64_t g = 0; g < groups.size(); ++g) {
    if (!selection) {
      terms.emplace_back(g, groups[g].all_sector_raw_sum_weight);
    } else if (group_in_selection(groups[g], *selection)) {
      terms.emplace_back(g, groups[g].helicity_raw_sum_weight);
    }
  }
  for (std::uint64_t p = 0; p < points; ++p) {
    const ReductionAmplitude* row = amplitudes + p * row_stride;
    double total = 0.0;
    for (const auto& [g, w] : terms) {
      const ReductionAmplitude sum = coherent_group_sum(row, groups[g].root_positions);
      total += squared_magnitude(sum.real(), sum.imag()) * w;
    }
    out[p] = total;
  }
}

// s × Re(w × left × conj(right)).
inline double expanded_entry_term(const GenericContractionEntry& e, ReductionAmplitude left, ReductionAmplitude right) noexcept {
  const double tr = e.weight_real * left.real() - e.weight_imag * left.imag();
  const double ti = e.weight_real * left.imag() + e.weight_imag * left.real();
  return e.symmetry_factor * (tr * right.real() + ti * right.imag());
}

// Sums every group once per point, then lets the entries pick pairs of those sums, so a group
// named in many entries is not summed again. The caller has already checked the group count and
// the members' positions.
void reduce_expanded_entries(GenericColorContraction& contraction, std::span<const CoherentAmplitudeGroup> groups,
                             const ReductionAmplitude* amplitudes, std::uint64_t points, std::uint64_t row_stride,
                             std::span<double> out) {
  const std::uint64_t c = contraction.coherent_group_count;
  for (const GenericContractionEntry& e : contraction.expanded_entries) {
    TRINDLE_INVARIANT(e.left < c && e.right < c, "colour contraction entry group");
  }
  std::uint64_t scratch = 0;
  // A wrapped product would size the scratch too small, and the slices of c sums per point would
  // run past its end.
  TRINDLE_INVARIANT(checked_mul(points, c, scratch), "colour contraction scratch length");
  if (contraction.scratch.size() < scratch) contraction.scratch.resize(scratch);
  const std::span<const GenericContractionEntry> entries = contraction.expanded_entries;
  for (std::uint64_t p = 0; p < points; ++p) {
    const ReductionAmplitude* row = amplitudes + p * row_stride;
    ReductionAmplitude* sums = contraction.scratch.data() + p * c;
    for (std::uint64_t g = 0; g < c; ++g) sums[g] = coherent_group_sum(row, groups[g].root_positions);
    double total = 0.0;
    for (const GenericContractionEntry& e : entries) total += expanded_entry_term(e, sums[e.left], sums[e.right]);
    out[p] = total;
  }
}

// Σ over the K elements of two rows of Re(left[c] × conj(right[c])).
inline double rows_real_product(const ReductionAmplitude* left, const ReductionAmplitude* right, std::uint64_t k) noexcept {
  double sum = 0.0;
  for (std::uint64_t c = 0; c < k; ++c) sum += left[c].real() * right[c].real() + left[c].imag() * right[c].imag();
  return sum;
}

// Σ over the K elements of two rows of left[c] × conj(right[c]).
inline ReductionAmplitude rows_complex_product(const ReductionAmplitude* left, const ReductionAmplitude* right,
                                               std::uint64_t k) noexcept {
  double re = 0.0, im = 0.0;
  for (std::uint64_t c = 0; c < k; ++c) {
    re += left[c].real() * right[c].real() + left[c].imag() * right[c].imag();
    im += left[c].imag() * right[c].real() - left[c].real() * right[c].imag();
  }
  return {re, im};
}

// The block's gather writes of one point and the rows its entries read, checked once per call.
void check_repeated_block(const RepeatedColorBlock& block, std::span<const CoherentAmplitudeGroup> groups,
                          std::uint64_t scratch_length, std::uint64_t row_stride, bool through_walsh) {
  const std::uint64_t k = block.component_count;
  TRINDLE_INVARIANT(k != 0, "repeated colour contraction component count");
  // Only whole rows count: 7 values with k = 2 hold 3 rows, so an entry naming row 3 is refused
  // although its first value would fit.
  const std::uint64_t rows = scratch_length / k;
  const auto check_rows = [&](std::uint64_t left, std::uint64_t right) {
    TRINDLE_INVARIANT(left < rows && right < rows, "repeated colour contraction row");
  };
  if (block.component_amplitude_table) {
    for (const std::uint64_t root : *block.component_amplitude_table) TRINDLE_INVARIANT(root < row_stride, "component amplitude table");
  } else {
    for (const std::uint64_t g : block.group_ids) TRINDLE_INVARIANT(g < groups.size(), "repeated colour contraction group");
    check_group_members(groups, row_stride);
  }
  if (through_walsh) {
    const GenericWalshFactorization& walsh = *block.walsh;
    // The table is a run of rows of k positions, and a coset member names one such row. A member
    // below table_rows keeps c + k × member inside the table for every c < k.
    const std::uint64_t table_rows = block.component_amplitude_table->size() / k;
    // The transform writes order × coset_count rows, so that many must fit the scratch. The
    // Klein-four gather reads four members per coset by fixed index, hence the demand for order 4.
    TRINDLE_INVARIANT(walsh.order != 0 && walsh.cosets.size() == walsh.order * walsh.coset_count &&
                          walsh.cosets.size() <= rows && (walsh.kind != GenericWalshKind::KleinFour || walsh.order == 4),
                      "Walsh colour factorization shape");
    for (const std::uint64_t g : walsh.cosets) TRINDLE_INVARIANT(g < table_rows, "Walsh colour coset member");
    for (const GenericWalshTerm& t : walsh.terms) check_rows(t.left, t.right);
  } else {
    for (const GenericContractionEntry& e : block.block_entries) check_rows(e.left, e.right);
  }
}

// Writes four signed sums of the four table rows in each coset, which the Walsh terms then address
// as rows. The factor 0.5 preserves the sum of squares: a = b = cc = d = 1 gives 2, 0, 0, 0, and
// both sides square to 4.
void gather_klein_four_rows(const GenericWalshFactorization& walsh, std::span<const std::uint64_t> table, std::uint64_t k,
                            const ReductionAmplitude* row, ReductionAmplitude* rows) noexcept {
  const std::uint64_t m = walsh.coset_count;
  for (std::uint64_t j = 0; j < m; ++j) {
    const std::uint64_t* coset = walsh.cosets.data() + j * 4;
    // Output rows are ordered by sign pattern first and coset second. With m = 3, r1 of coset 2 is
    // row 1 × 3 + 2 = 5 and starts at element 5k; the terms' left and right use this numbering.
    ReductionAmplitude* r0 = rows + (0 * m + j) * k;
    ReductionAmplitude* r1 = rows + (1 * m + j) * k;
    ReductionAmplitude* r2 = rows + (2 * m + j) * k;
    ReductionAmplitude* r3 = rows + (3 * m + j) * k;
    for (std::uint64_t c = 0; c < k; ++c) {
      const ReductionAmplitude a = row[table[c + k * coset[0]]], b = row[table[c + k * coset[1]]];
      const ReductionAmplitude cc = row[table[c + k * coset[2]]], d = row[table[c + k * coset[3]]];
      r0[c] = 0.5 * (a + b + cc + d);
      r1[c] = 0.5 * ((a - b) + (cc - d));
      r2[c] = 0.5 * ((a + b) - (cc + d));
      r3[c] = 0.5 * ((a - b) - (cc - d));
    }
  }
}

// Copies a coset's S rows into scratch and transforms them in place. For S = 4 the sign patterns
// come out in the same order as in gather_klein_four_rows but twice as large, since nothing is
// scaled here, which makes products of two rows four times as large. Weights prepared for one kind
// therefore do not fit the other.
void gather_elementary_abelian_rows(const GenericWalshFactorization& walsh, std::span<const std::uint64_t> table,
                                    std::uint64_t k, const ReductionAmplitude* row, ReductionAmplitude* rows) noexcept {
  const std::uint64_t m = walsh.coset_count, s = walsh.order;
  for (std::uint64_t j = 0; j < m; ++j) {
    const std::uint64_t* coset = walsh.cosets.data() + j * s;
    for (std::uint64_t member = 0; member < s; ++member) {
      ReductionAmplitude* target = rows + (member * m + j) * k;
      for (std::uint64_t c = 0; c < k; ++c) target[c] = row[table[c + k * coset[member]]];
    }
    // The unnormalized transform across the coset's S rows, per component.
    for (std::uint64_t half = 1; half < s; half *= 2) {
      for (std::uint64_t start = 0; start < s; start += 2 * half) {
        for (std::uint64_t i = start; i < start + half; ++i) {
          ReductionAmplitude* x = rows + (i * m + j) * k;
          ReductionAmplitude* y = rows + ((i + half) * m + j) * k;
          for (std::uint64_t c = 0; c < k; ++c) {
            // Both values are copied first because x[c] is overwritten before y[c] is computed.
            const ReductionAmplitude u = x[c], v = y[c];
            x[c] = u + v;
            y[c] = u - v;
          }
        }
      }
    }
  }
}

// Works in one scratch area of coherent_group_count values that the next point overwrites, unlike
// reduce_expanded_entries with its slice per point. Each point gathers its rows first, then adds
// weighted products of row pairs.
void reduce_repeated_block(GenericColorContraction& contraction, std::span<const CoherentAmplitudeGroup> groups,
                           const ReductionAmplitude* amplitudes, std::uint64_t points, std::uint64_t row_stride,
                           std::span<double> out) {
  const RepeatedColorBlock& block = *contraction.repeated_block;
  const std::uint64_t c_groups = contraction.coherent_group_count;
  const std::uint64_t k = block.component_count;
  // The factorization alone is not enough, because its gathers read through the component table.
  // Without that table the block's own entries are used.
  const bool through_walsh = block.walsh.has_value() && block.component_amplitude_table.has_value();
  check_repeated_block(block, groups, c_groups, row_stride, through_walsh);
  if (contraction.scratch.size() < c_groups) contraction.scratch.resize(c_groups);
  ReductionAmplitude* rows = contraction.scratch.data();

  if (through_walsh) {
    const GenericWalshFactorization& walsh = *block.walsh;
    const std::span<const std::uint64_t> table = *block.component_amplitude_table;
    const bool klein = walsh.kind == GenericWalshKind::KleinFour;
    for (std::uint64_t p = 0; p < points; ++p) {
      const ReductionAmplitude* row = amplitudes + p * row_stride;
      if (klein) {
        gather_klein_four_rows(walsh, table, k, row, rows);
      } else {
        gather_elementary_abelian_rows(walsh, table, k, row, rows);
      }
      double total = 0.0;
      for (const GenericWalshTerm& t : walsh.terms) {
        total += t.symmetry_factor * t.weight.real() * rows_real_product(rows + t.left * k, rows + t.right * k, k);
      }
      out[p] = total;
    }
    return;
  }

  // Capped at the scratch length that the checks assumed, so a longer table or id list cannot
  // write past it.
  const std::uint64_t gathered =
      std::min<std::uint64_t>(block.component_amplitude_table ? block.component_amplitude_table->size() : block.group_ids.size(),
                              c_groups);
  for (std::uint64_t p = 0; p < points; ++p) {
    const ReductionAmplitude* row = amplitudes + p * row_stride;
    if (block.component_amplitude_table) {
      const std::uint64_t* table = block.component_amplitude_table->data();
      for (std::uint64_t j = 0; j < gathered; ++j) rows[j] = row[table[j]];
    } else {
      for (std::uint64_t j = 0; j < gathered; ++j) rows[j] = coherent_group_sum(row, groups[block.group_ids[j]].root_positions);
    }
    double total = 0.0;
    // With real_weights set, weight_imag is not read, so the flag must hold for the whole block.
    // The other branch takes the real part of w × z: w = 2 + i and z = 3 + 4i give 2 × 3 - 1 × 4 =
    // 2.
    if (block.real_weights) {
      for (const GenericContractionEntry& e : block.block_entries) {
        total += e.symmetry_factor * e.weight_real * rows_real_product(rows + e.left * k, rows + e.right * k, k);
      }
    } else {
      for (const GenericContractionEntry& e : block.block_entries) {
        const ReductionAmplitude z = rows_complex_product(rows + e.left * k, rows + e.right * k, k);
        total += e.symmetry_factor * (e.weight_real * z.real() - e.weight_imag * z.imag());
      }
    }
    out[p] = total;
  }
}

}  // namespace

void err_generic_amplitude_output_dimensions_overflow() {
  throw TrindleError::invalid_argument("generic amplitude output dimensions overflow");
}

// The dense buffer is packed, so its length must match exactly and the output count doubles as the
// row stride. The product is checked for overflow first, since a wrapped value could match a wrong
// length.
void reduce_generic_amplitude_output(GenericAmplitudeStage& stage, std::uint64_t points, std::span<double> out,
                                     const std::optional<SectorIdSet>& selection) {
  std::uint64_t expected = 0;
  if (!checked_mul(points, stage.output_count, expected)) err_generic_amplitude_output_dimensions_overflow();
  const std::vector<EvaluatorComplex>& amplitudes = stage.dense.amplitude_outputs;
  if (amplitudes.size() != expected) {
    fail(ErrorKind::InvalidArgument, "generic amplitude output buffer has length {}, expected {}", amplitudes.size(), expected);
  }
  reduce_generic_amplitude_lc_sectors(stage, amplitudes, points, stage.output_count, out, selection);
}

void reduce_generic_amplitude_lc_sectors(GenericAmplitudeStage& stage, std::span<const std::complex<double>> amplitudes,
                                         std::uint64_t points, std::uint64_t row_stride, std::span<double> out,
                                         const std::optional<SectorIdSet>& selection) {
  // Checked before anything is written. The zero fill comes next, so a call refused further down
  // leaves zeros in out, not old values.
  if (out.size() != points) fail(ErrorKind::InvalidArgument, "generic reduction output has length {}, expected {}", out.size(), points);
  std::fill(out.begin(), out.end(), 0.0);
  std::uint64_t cells = 0;
  TRINDLE_INVARIANT(checked_mul(points, row_stride, cells) && cells <= amplitudes.size(), "generic amplitude buffer");
  // Tried first because this reducer is the one that honours a selection; past this branch a
  // present selection, even an empty one, is refused.
  if (std::holds_alternative<AmplitudeReducer::LeadingColorDiagonal>(stage.reducer.value)) {
    reduce_leading_color_diagonal(stage, amplitudes.data(), points, row_stride, out, selection);
    return;
  }
  if (selection) {
    throw TrindleError::invalid_argument(
        "LC color-sector runtime selection is only supported for leading-colour diagonal artifacts");
  }
  if (const auto* fft = std::get_if<AmplitudeReducer::SymmetricGroupFft>(&stage.reducer.value)) {
    // Only the Direct-Arena route reduces a symmetric-group stage; here it has no entries to walk.
    if (stage.coherent_groups.size() != fft->coherent_group_count) {
      throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
    }
    // Called for its exception, not its value: the overload for a symmetric-group contraction
    // throws, so control does not go on to the entries below.
    color_contraction_logical_entry_count(fft->contraction);
  }
  auto* entries = std::get_if<AmplitudeReducer::ContractionEntries>(&stage.reducer.value);
  // An absent stage has nothing to reduce.
  TRINDLE_INVARIANT(entries != nullptr, "generic amplitude reduction without a colour contraction");
  GenericColorContraction& contraction = entries->contraction;
  if (stage.coherent_groups.size() != contraction.coherent_group_count) {
    throw TrindleError::invalid_argument("colour contraction group count does not match coherent groups");
  }
  if (contraction.repeated_block) {
    reduce_repeated_block(contraction, stage.coherent_groups, amplitudes.data(), points, row_stride, out);
  } else {
    // The repeated block checks members itself, and only when it sums groups; this path always
    // sums them.
    check_group_members(stage.coherent_groups, row_stride);
    reduce_expanded_entries(contraction, stage.coherent_groups, amplitudes.data(), points, row_stride, out);
  }
}

}  // namespace trindle
