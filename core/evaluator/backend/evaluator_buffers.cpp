/*
 * Moves complex values between point-major rows and the buffers that evaluator leaves read and
 * write. Before a leaf runs, its columns are gathered into rows or packed into lane blocks;
 * afterwards its outputs are copied, unpacked or scattered into output or state rows. A lane block
 * holds, for each value, the real parts of all lanes and then the imaginary parts, and packing and
 * unpacking must agree on that. Lengths and indices are checked ahead of the copy loops, which
 * index unchecked.
 */
#include "evaluator/backend/evaluator_buffers.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/error.hpp"

namespace trindle {
namespace {

// Every run lies within `left_width` on its left side and `right_width` on its right side.
void check_runs_within(std::span<const IndexRun> runs, std::uint64_t left_width, std::uint64_t right_width,
                       std::string_view what) {
  // The ends use a checked add, since a start near the 64-bit limit could wrap to a small end and
  // pass the width test. Left is the target for gathers and the source for write-backs.
  for (const IndexRun& run : runs) {
    std::uint64_t left_end = 0;
    std::uint64_t right_end = 0;
    TRINDLE_INVARIANT(checked_add(run.left_start, run.length, left_end) && left_end <= left_width &&
                          checked_add(run.right_start, run.length, right_end) && right_end <= right_width,
                      what);
  }
}

void check_pairs_within(std::span<const IndexPair> pairs, std::uint64_t left_width, std::uint64_t right_width,
                        std::string_view what) {
  for (const IndexPair& pair : pairs) TRINDLE_INVARIANT(pair.left < left_width && pair.right < right_width, what);
}

void check_map_within(std::span<const std::uint64_t> map, std::uint64_t width, std::string_view what) {
  for (const std::uint64_t index : map) TRINDLE_INVARIANT(index < width, what);
}

// points x width, which the buffer of `length` values must cover.
std::uint64_t covered_rows(std::uint64_t length, std::uint64_t points, std::uint64_t width, std::string_view what) {
  // A longer buffer passes here, while the lane functions want an exact length. Zero points need
  // zero values.
  std::uint64_t needed = 0;
  TRINDLE_INVARIANT(checked_mul(points, width, needed) && needed <= length, what);
  return needed;
}

// Lane blocks of any width, lane by lane so that each point's row is read in order. Without a map
// the leaf reads columns first_column .. first_column + leaf_width - 1.
void pack_lane_blocks(const EvaluatorComplex* source, std::uint64_t points, std::uint64_t source_width,
                      std::uint64_t leaf_width, std::uint64_t lanes, const std::uint64_t* map,
                      std::uint64_t first_column, double* out, std::uint64_t blocks) {
  // Needs at least one point, or the subtraction wraps; pack_aosoa_parameters rejects an empty
  // batch first. Lanes past the last point repeat it, so the final block is filled: with 5 points
  // and 4 lanes, block 1 reads point 4 in all four lanes.
  const std::uint64_t last = points - 1;
  const std::uint64_t stride = 2 * lanes;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    double* block = out + b * leaf_width * stride;
    for (std::uint64_t l = 0; l < lanes; ++l) {
      const EvaluatorComplex* row = source + std::min(b * lanes + l, last) * source_width;
      // This addresses the lane's real part of value 0. Value k lies k strides on, with its
      // imaginary part `lanes` doubles after the real one: with 4 lanes, value 2 of lane 1 goes to
      // doubles 17 and 21 of the block.
      double* re = block + l;
      if (map != nullptr) {
        for (std::uint64_t k = 0; k < leaf_width; ++k) {
          const EvaluatorComplex z = row[map[k]];
          re[k * stride] = z.real();
          re[k * stride + lanes] = z.imag();
        }
      } else {
        row += first_column;
        for (std::uint64_t k = 0; k < leaf_width; ++k) {
          re[k * stride] = row[k].real();
          re[k * stride + lanes] = row[k].imag();
        }
      }
    }
  }
}

// The common even widths: value by value, two lanes at a time, so that each value's real parts and
// imaginary parts are written as whole pairs. The same layout as `pack_lane_blocks`.
template <std::uint64_t kLanes>
void pack_even_lane_blocks(const EvaluatorComplex* source, std::uint64_t points, std::uint64_t source_width,
                           std::uint64_t leaf_width, const std::uint64_t* map, std::uint64_t first_column,
                           double* out, std::uint64_t blocks) {
  // The inner loop writes lanes l and l + 1 together, so an odd width would run past the last
  // lane.
  static_assert(kLanes % 2 == 0);
  const std::uint64_t last = points - 1;
  constexpr std::uint64_t kStride = 2 * kLanes;
  // Map entries are already absolute columns, so the first column shifts the row pointers only
  // when there is no map.
  const std::uint64_t offset = map != nullptr ? 0 : first_column;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const double* rows[kLanes];
    for (std::uint64_t l = 0; l < kLanes; ++l) {
      // The standard lets an array of std::complex<double> be read as doubles, real part first, so
      // column c of a row sits at doubles 2c and 2c + 1.
      rows[l] = reinterpret_cast<const double*>(source + std::min(b * kLanes + l, last) * source_width + offset);
    }
    double* block = out + b * leaf_width * kStride;
    for (std::uint64_t k = 0; k < leaf_width; ++k) {
      const std::uint64_t at = 2 * (map != nullptr ? map[k] : k);
      double* re = block + k * kStride;
      for (std::uint64_t l = 0; l < kLanes; l += 2) {
#if defined(__SSE2__)
        // Each load takes one complex value as a real and imaginary pair; the low unpack joins the
        // two real parts and the high unpack the two imaginary parts. The unaligned forms are
        // used, as nothing here ensures 16-byte alignment.
        const __m128d first = _mm_loadu_pd(rows[l] + at);
        const __m128d second = _mm_loadu_pd(rows[l + 1] + at);
        _mm_storeu_pd(re + l, _mm_unpacklo_pd(first, second));
        _mm_storeu_pd(re + kLanes + l, _mm_unpackhi_pd(first, second));
#else
        re[l] = rows[l][at];
        re[l + 1] = rows[l + 1][at];
        re[kLanes + l] = rows[l][at + 1];
        re[kLanes + l + 1] = rows[l + 1][at + 1];
#endif
      }
    }
  }
}

// Checks the lane-block buffer of `output_count` values per point that the leaf wrote.
void check_lane_outputs(std::span<const double> lane_outputs, std::uint64_t points, std::uint64_t output_count,
                        std::uint64_t lanes) {
  // The expected length counts padding lanes too: 5 points of 3 outputs in 4 lanes need 2 blocks
  // of 24 doubles. This call also rules out a zero lane width before the lane loop steps by it.
  const std::uint64_t expected = aosoa_buffer_length(points, output_count, lanes, "output");
  if (lane_outputs.size() != expected) {
    fail(ErrorKind::Integrity, "AoSoA evaluator output has length {}, expected {}", lane_outputs.size(), expected);
  }
}

// Calls `visit(point, block, lane)` for every lane of the lane-block buffer that holds a real
// point, `block` pointing at the block's first value.
template <typename Visit>
void for_each_real_lane(const double* lane_outputs, std::uint64_t points, std::uint64_t output_count,
                        std::uint64_t lanes, Visit&& visit) {
  const std::uint64_t block_length = output_count * 2 * lanes;
  for (std::uint64_t first = 0, b = 0; first < points; first += lanes, ++b) {
    const double* block = lane_outputs + b * block_length;
    // Only the final block can hold fewer points than lanes. Its other lanes are padding, so their
    // outputs are skipped: with 5 points and 4 lanes, block 1 gives one visit, for point 4.
    const std::uint64_t count = std::min(lanes, points - first);
    for (std::uint64_t l = 0; l < count; ++l) visit(first + l, block, l);
  }
}

}  // namespace

void check_evaluator_buffer_lengths(std::uint64_t points, std::uint64_t input_len, std::uint64_t output_len,
                                    std::uint64_t parameter_length, std::uint64_t output_length) {
  std::uint64_t parameters = 0;
  std::uint64_t outputs = 0;
  // Both products are tested for overflow before either length is compared, so an overflowing
  // output size is reported ahead of a wrong parameter length.
  if (!checked_mul(points, input_len, parameters)) {
    fail(ErrorKind::InvalidArgument, "OstRel parameter buffer length overflows usize");
  }
  if (!checked_mul(points, output_len, outputs)) {
    fail(ErrorKind::InvalidArgument, "OstRel output buffer length overflows usize");
  }
  if (parameter_length != parameters) {
    fail(ErrorKind::InvalidArgument, "parameter buffer has length {}, expected {}", parameter_length, parameters);
  }
  if (output_length != outputs) {
    fail(ErrorKind::InvalidArgument, "output buffer has length {}, expected {}", output_length, outputs);
  }
}

std::span<const EvaluatorComplex> gather_mapped_inputs(std::span<const EvaluatorComplex> source, std::uint64_t points,
                                                       std::uint64_t source_width, std::span<const std::uint64_t> map,
                                                       std::span<const IndexRun> runs,
                                                       std::vector<EvaluatorComplex>& scratch) {
  const std::uint64_t width = map.size();
  covered_rows(source.size(), points, source_width, "mapped gather source rows");
  std::uint64_t length = 0;
  TRINDLE_INVARIANT(checked_mul(points, width, length), "mapped gather length");
  // Resizing does not clear values kept from an earlier call, so the gather has to write every
  // position. The returned span views this vector and can dangle once it grows; source must not
  // lie in it.
  scratch.resize(length);
  const EvaluatorComplex* in = source.data();
  EvaluatorComplex* out = scratch.data();
  // With runs given, the map supplies only the row width, so the runs must describe the same
  // columns. The map {4, 5, 6, 9} splits into columns 4 to 6 for positions 0 to 2 and column 9 for
  // position 3.
  if (!runs.empty()) {
    check_runs_within(runs, width, source_width, "mapped gather run");
    for (std::uint64_t p = 0; p < points; ++p) {
      const EvaluatorComplex* row = in + p * source_width;
      EvaluatorComplex* target = out + p * width;
      for (const IndexRun& run : runs) std::copy_n(row + run.right_start, run.length, target + run.left_start);
    }
  } else {
    check_map_within(map, source_width, "mapped gather column");
    for (std::uint64_t p = 0; p < points; ++p) {
      const EvaluatorComplex* row = in + p * source_width;
      EvaluatorComplex* target = out + p * width;
      for (std::uint64_t k = 0; k < width; ++k) target[k] = row[map[k]];
    }
  }
  return scratch;
}

std::span<const EvaluatorComplex> gather_selected_inputs(std::span<const EvaluatorComplex> source, std::uint64_t points,
                                                         std::uint64_t source_width, IndexMapView component_map,
                                                         IndexMapView selection, std::span<const IndexRun> runs,
                                                         std::vector<EvaluatorComplex>& scratch) {
  // Without a component map the selection names source columns directly, and runs must belong to
  // it. Without a selection, further down, runs must belong to the component map.
  if (!component_map) {
    TRINDLE_INVARIANT(selection.has_value(), "selected gather without a map");
    return gather_mapped_inputs(source, points, source_width, *selection, runs, scratch);
  }
  const std::span<const std::uint64_t> components = *component_map;
  const std::uint64_t width = selection ? selection->size() : components.size();
  std::uint64_t length = 0;
  if (!checked_mul(points, width, length)) fail(ErrorKind::InvalidArgument, "selected stage input length overflows usize");
  if (!selection) return gather_mapped_inputs(source, points, source_width, components, runs, scratch);

  covered_rows(source.size(), points, source_width, "selected gather source rows");
  check_map_within(components, source_width, "selected gather component");
  // Selection entries are positions in the component map, not source columns, so each map gets its
  // own bound. Components {4, 7, 9} with selection {2, 0} read source columns 9 and 4. The runs
  // are not read when both maps are set.
  check_map_within(*selection, components.size(), "selected gather selection");
  scratch.resize(length);
  const std::uint64_t* chosen = selection->data();
  const std::uint64_t* columns = components.data();
  for (std::uint64_t p = 0; p < points; ++p) {
    const EvaluatorComplex* row = source.data() + p * source_width;
    EvaluatorComplex* target = scratch.data() + p * width;
    for (std::uint64_t k = 0; k < width; ++k) target[k] = row[columns[chosen[k]]];
  }
  return scratch;
}

std::uint64_t aosoa_buffer_length(std::uint64_t points, std::uint64_t width, std::uint64_t lanes,
                                  std::string_view what) {
  TRINDLE_INVARIANT(lanes != 0, "AoSoA lane width");
  // Rounding up by the remainder avoids the overflow that adding lanes - 1 to points could cause.
  // Zero points give zero blocks and length 0.
  const std::uint64_t blocks = points / lanes + (points % lanes != 0 ? 1 : 0);
  std::uint64_t values = 0;
  std::uint64_t doubled = 0;
  std::uint64_t length = 0;
  if (!checked_mul(blocks, width, values) || !checked_mul(values, 2, doubled) || !checked_mul(doubled, lanes, length)) {
    fail(ErrorKind::InvalidArgument, "{} AoSoA buffer length overflows usize", what);
  }
  return length;
}

std::uint64_t pack_aosoa_parameters(std::span<const EvaluatorComplex> source, std::uint64_t points,
                                    std::uint64_t source_width, std::uint64_t leaf_width, std::uint64_t lanes,
                                    IndexMapView input_map, std::vector<double>& scratch) {
  if (points == 0) fail(ErrorKind::InvalidArgument, "AoSoA parameter packing requires a non-empty SIMD batch");
  std::uint64_t expected = 0;
  if (!checked_mul(points, source_width, expected)) {
    fail(ErrorKind::InvalidArgument, "source parameter length overflows usize");
  }
  if (source.size() != expected) {
    fail(ErrorKind::InvalidArgument, "source parameter buffer has length {}, expected {}", source.size(), expected);
  }
  if (input_map) {
    // The packers read columns unchecked, so each entry is tested once here for the whole batch.
    const bool consistent = input_map->size() == leaf_width &&
                            std::all_of(input_map->begin(), input_map->end(),
                                        [&](std::uint64_t column) { return column < source_width; });
    if (!consistent) throw TrindleError::integrity("AoSoA leaf input mapping is inconsistent with source parameters");
  } else if (source_width != leaf_width) {
    throw TrindleError::integrity("AoSoA identity leaf input length does not match source parameters");
  }
  // Must come before the block count below, because this call rejects a zero lane width ahead of
  // the division.
  const std::uint64_t length = aosoa_buffer_length(points, leaf_width, lanes, "parameter");
  scratch.resize(length);
  const std::uint64_t blocks = points / lanes + (points % lanes != 0 ? 1 : 0);
  // A map naming one run of consecutive columns is read like the identity, from its first column.
  const std::uint64_t* map = input_map ? input_map->data() : nullptr;
  std::uint64_t first_column = 0;
  // The map {5, 6, 7} becomes first column 5 with a null map; {5, 7, 8} fails at k = 1 and stays
  // mapped. An empty map has no first entry, hence the width test. Each entry was checked against
  // source_width above, so the run ends inside the row.
  if (map != nullptr && leaf_width != 0) {
    bool one_run = true;
    for (std::uint64_t k = 1; one_run && k < leaf_width; ++k) one_run = map[k] == map[0] + k;
    if (one_run) {
      first_column = map[0];
      map = nullptr;
    }
  }
  const EvaluatorComplex* in = source.data();
  // For 2, 4 and 8 the lane width is a template argument, which fixes the inner loop lengths;
  // other widths, odd ones included, take the general packer.
  switch (lanes) {
    case 2:
      pack_even_lane_blocks<2>(in, points, source_width, leaf_width, map, first_column, scratch.data(), blocks);
      break;
    case 4:
      pack_even_lane_blocks<4>(in, points, source_width, leaf_width, map, first_column, scratch.data(), blocks);
      break;
    case 8:
      pack_even_lane_blocks<8>(in, points, source_width, leaf_width, map, first_column, scratch.data(), blocks);
      break;
    default:
      pack_lane_blocks(in, points, source_width, leaf_width, lanes, map, first_column, scratch.data(), blocks);
      break;
  }
  return blocks;
}

void unpack_aosoa_to_amplitude_rows(std::span<const double> lane_outputs, std::uint64_t points,
                                    std::uint64_t output_count, std::uint64_t lanes, std::uint64_t row_width,
                                    std::uint64_t output_start, std::span<EvaluatorComplex> amplitudes) {
  std::uint64_t expected = 0;
  if (!checked_mul(points, row_width, expected)) {
    fail(ErrorKind::InvalidArgument, "amplitude output length overflows usize");
  }
  if (amplitudes.size() != expected) {
    fail(ErrorKind::InvalidArgument, "amplitude output has length {}, expected {}", amplitudes.size(), expected);
  }
  // A leaf fills only its own columns, from output_start up to end; the rest of each amplitude row
  // stays as it was, so several leaves can write their parts in turn.
  std::uint64_t end = 0;
  if (!checked_add(output_start, output_count, end)) {
    fail(ErrorKind::InvalidArgument, "amplitude output range overflows usize");
  }
  if (end > row_width) throw TrindleError::integrity("AoSoA evaluator output range exceeds the amplitude row");
  check_lane_outputs(lane_outputs, points, output_count, lanes);
  const std::uint64_t stride = 2 * lanes;
  for_each_real_lane(lane_outputs.data(), points, output_count, lanes,
                     [&](std::uint64_t p, const double* block, std::uint64_t l) {
                       EvaluatorComplex* row = amplitudes.data() + p * row_width + output_start;
                       for (std::uint64_t k = 0; k < output_count; ++k) {
                         row[k] = {block[k * stride + l], block[k * stride + lanes + l]};
                       }
                     });
}

void scatter_aosoa_to_stage_state(std::span<const double> lane_outputs, std::uint64_t points,
                                  std::uint64_t output_count, std::uint64_t lanes, std::uint64_t state_width,
                                  std::span<EvaluatorComplex> state, std::span<const IndexPair> pairs,
                                  std::span<const IndexRun> runs) {
  std::uint64_t expected = 0;
  if (!checked_mul(points, state_width, expected)) fail(ErrorKind::InvalidArgument, "stage state length overflows usize");
  if (state.size() != expected) {
    fail(ErrorKind::InvalidArgument, "stage state has length {}, expected {}", state.size(), expected);
  }
  check_lane_outputs(lane_outputs, points, output_count, lanes);
  const std::uint64_t stride = 2 * lanes;
  // Runs take the place of pairs when there are any, and pairs is then not read, so both must name
  // the same moves. State columns that are not named keep their values.
  if (!runs.empty()) {
    check_runs_within(runs, output_count, state_width, "lane scatter run");
    for_each_real_lane(lane_outputs.data(), points, output_count, lanes,
                       [&](std::uint64_t p, const double* block, std::uint64_t l) {
                         EvaluatorComplex* row = state.data() + p * state_width;
                         for (const IndexRun& run : runs) {
                           // Consecutive outputs of one lane lie a stride apart, so a run cannot
                           // be copied as a block. With 4 lanes, left_start 1, right_start 6 and
                           // length 2, lane 0 reads doubles 8 and 12 into state column 6, then 16
                           // and 20 into column 7.
                           const double* value = block + run.left_start * stride + l;
                           for (std::uint64_t j = 0; j < run.length; ++j, value += stride) {
                             row[run.right_start + j] = {value[0], value[lanes]};
                           }
                         }
                       });
  } else {
    check_pairs_within(pairs, output_count, state_width, "lane scatter pair");
    for_each_real_lane(lane_outputs.data(), points, output_count, lanes,
                       [&](std::uint64_t p, const double* block, std::uint64_t l) {
                         EvaluatorComplex* row = state.data() + p * state_width;
                         for (const IndexPair& pair : pairs) {
                           const double* value = block + pair.left * stride + l;
                           row[pair.right] = {value[0], value[lanes]};
                         }
                       });
  }
}

void assign_rows_to_state(std::span<const EvaluatorComplex> rows, std::uint64_t points, std::uint64_t row_width,
                          std::uint64_t state_width, std::span<EvaluatorComplex> state,
                          std::span<const IndexPair> pairs, std::span<const IndexRun> runs) {
  covered_rows(rows.size(), points, row_width, "write-back rows");
  covered_rows(state.size(), points, state_width, "write-back state rows");
  if (!runs.empty()) {
    check_runs_within(runs, row_width, state_width, "write-back run");
    for (std::uint64_t p = 0; p < points; ++p) {
      const EvaluatorComplex* row = rows.data() + p * row_width;
      EvaluatorComplex* target = state.data() + p * state_width;
      // Rows hold whole complex values, so a run is copied in one piece, unlike in the lane
      // scatter.
      for (const IndexRun& run : runs) std::copy_n(row + run.left_start, run.length, target + run.right_start);
    }
  } else {
    check_pairs_within(pairs, row_width, state_width, "write-back pair");
    for (std::uint64_t p = 0; p < points; ++p) {
      const EvaluatorComplex* row = rows.data() + p * row_width;
      EvaluatorComplex* target = state.data() + p * state_width;
      // Pairs are applied in order, so if two name the same state column, the later one stays.
      for (const IndexPair& pair : pairs) target[pair.right] = row[pair.left];
    }
  }
}

void copy_rows_into_columns(std::span<const EvaluatorComplex> rows, std::uint64_t points, std::uint64_t row_width,
                            std::span<EvaluatorComplex> outputs, std::uint64_t output_width, std::uint64_t offset) {
  std::uint64_t end = 0;
  // Keeps a leaf's columns from spilling into the next point's row. With output_width 5, offset 2
  // and row_width 3, each point fills columns 2 to 4; an offset of 3 would end at 6 and be
  // refused.
  TRINDLE_INVARIANT(checked_add(offset, row_width, end) && end <= output_width, "leaf output columns");
  covered_rows(rows.size(), points, row_width, "leaf output rows");
  covered_rows(outputs.size(), points, output_width, "evaluator output rows");
  for (std::uint64_t p = 0; p < points; ++p) {
    std::copy_n(rows.data() + p * row_width, row_width, outputs.data() + p * output_width + offset);
  }
}

}  // namespace trindle
