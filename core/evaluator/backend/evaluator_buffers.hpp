// Moving evaluator data between the point-major row buffers of the compiled routes (complex
// binary64 values, one row of a fixed width per point, points in order) and the calling layouts of
// the evaluator leaves: row gathers through an index map or its runs, the lane-block (AoSoA)
// layout of JIT lane entries, write-backs into stage state rows, and the buffer checks before a
// row call.
//
// Lane-block layout for a lane width F and a per-point width W: ceil(points / F) blocks of W x 2F
// binary64 values; within a block, value k holds the real parts of lanes 0 .. F-1, then their
// imaginary parts. Lane l of block b carries point min(b x F + l, points - 1): the last block is
// padded by repeating the last point, and padding lanes are never written back.
//
// Maps, runs and pairs come from layouts checked when the evaluator was loaded; every function
// here still checks them against the widths and buffers it is given, once per call, and reports a
// breach as an internal fault.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "evaluator/backend/index_runs.hpp"

namespace trindle {

using EvaluatorComplex = std::complex<double>;

// An optional list of indices, borrowed.
using IndexMapView = std::optional<std::span<const std::uint64_t>>;

inline IndexMapView index_map_view(const std::optional<std::vector<std::uint64_t>>& map) {
  if (!map) return std::nullopt;
  return std::span<const std::uint64_t>(*map);
}

// InvalidArgument "OstRel {parameter|output} buffer length overflows usize", then "parameter buffer
// has length {}, expected {}" and "output buffer has length {}, expected {}" unless the lengths are
// points x input_len and points x output_len.
void check_evaluator_buffer_lengths(std::uint64_t points, std::uint64_t input_len, std::uint64_t output_len,
                                    std::uint64_t parameter_length, std::uint64_t output_length);

// Row p of the scratch (points x map length values) holds source[p x source_width + map[k]] at k,
// copied run by run when `runs` is not empty. Returns the scratch.
std::span<const EvaluatorComplex> gather_mapped_inputs(std::span<const EvaluatorComplex> source, std::uint64_t points,
                                                       std::uint64_t source_width, std::span<const std::uint64_t> map,
                                                       std::span<const IndexRun> runs,
                                                       std::vector<EvaluatorComplex>& scratch);

// Without a component map, the mapped gather through `selection`. With a component map C, row p
// holds source[p x source_width + C[k]] (through `runs` when they are given and there is no
// selection) or, with a selection Q, source[p x source_width + C[Q[k]]]. InvalidArgument "selected
// stage input length overflows usize".
std::span<const EvaluatorComplex> gather_selected_inputs(std::span<const EvaluatorComplex> source, std::uint64_t points,
                                                         std::uint64_t source_width, IndexMapView component_map,
                                                         IndexMapView selection, std::span<const IndexRun> runs,
                                                         std::vector<EvaluatorComplex>& scratch);

// Packs the leaf inputs of every point into lane blocks of width `lanes` and returns the block
// count. In this order: InvalidArgument "AoSoA parameter packing requires a non-empty SIMD batch",
// "source parameter length overflows usize", "source parameter buffer has length {}, expected {}";
// Integrity "AoSoA leaf input mapping is inconsistent with source parameters" (a map that is not
// `leaf_width` long or names a column at or past `source_width`) or "AoSoA identity leaf input
// length does not match source parameters"; InvalidArgument "parameter AoSoA buffer length
// overflows usize".
std::uint64_t pack_aosoa_parameters(std::span<const EvaluatorComplex> source, std::uint64_t points,
                                    std::uint64_t source_width, std::uint64_t leaf_width, std::uint64_t lanes,
                                    IndexMapView input_map, std::vector<double>& scratch);

// The length of a lane-block buffer of `width` values per point, in binary64 values;
// InvalidArgument "{what} AoSoA buffer length overflows usize".
std::uint64_t aosoa_buffer_length(std::uint64_t points, std::uint64_t width, std::uint64_t lanes,
                                  std::string_view what);

// Writes output k of every point into column output_start + k of its amplitude row (width
// `row_width`); other columns are untouched. InvalidArgument "amplitude output length overflows
// usize", "amplitude output has length {}, expected {}", "amplitude output range overflows usize";
// Integrity "AoSoA evaluator output range exceeds the amplitude row"; then the lane buffer's
// length: InvalidArgument "output AoSoA buffer length overflows usize", Integrity "AoSoA evaluator
// output has length {}, expected {}".
void unpack_aosoa_to_amplitude_rows(std::span<const double> lane_outputs, std::uint64_t points,
                                    std::uint64_t output_count, std::uint64_t lanes, std::uint64_t row_width,
                                    std::uint64_t output_start, std::span<EvaluatorComplex> amplitudes);

// Writes the named outputs of every point into its stage state row (width `state_width`), through
// the runs (left: output, right: state column) when there are any, else through the pairs.
// InvalidArgument "stage state length overflows usize", "stage state has length {}, expected {}";
// then the lane buffer's length as in `unpack_aosoa_to_amplitude_rows`.
void scatter_aosoa_to_stage_state(std::span<const double> lane_outputs, std::uint64_t points,
                                  std::uint64_t output_count, std::uint64_t lanes, std::uint64_t state_width,
                                  std::span<EvaluatorComplex> state, std::span<const IndexPair> pairs,
                                  std::span<const IndexRun> runs);

// Row p of `rows` (width `row_width`) into state row p (width `state_width`): through the runs
// (left: row column, right: state column) when there are any, else through the pairs.
void assign_rows_to_state(std::span<const EvaluatorComplex> rows, std::uint64_t points, std::uint64_t row_width,
                          std::uint64_t state_width, std::span<EvaluatorComplex> state,
                          std::span<const IndexPair> pairs, std::span<const IndexRun> runs);

// Row p of `rows` (width `row_width`) into columns offset .. offset + row_width - 1 of row p of
// `outputs` (width `output_width`).
void copy_rows_into_columns(std::span<const EvaluatorComplex> rows, std::uint64_t points, std::uint64_t row_width,
                            std::span<EvaluatorComplex> outputs, std::uint64_t output_width, std::uint64_t offset);

}  // namespace trindle
