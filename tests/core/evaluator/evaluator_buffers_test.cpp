/*
 * Exercises the copies between point-major complex rows and lane blocks, in which each column
 * stores its real parts for a group of points and then their imaginary parts. Index maps are first
 * compressed into runs of consecutive columns, and packing, scattering and gathering must give the
 * right values with or without such runs. Partly filled blocks get special attention: packing
 * repeats the last point in the spare lanes, and unpacking and scattering must leave those lanes
 * out. The last test fixes the order and wording of the argument checks.
 */
#include "evaluator/backend/evaluator_buffers.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "evaluator/backend/index_runs.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using cplx = std::complex<double>;
using U64s = std::vector<std::uint64_t>;

// Point p, column k holds (10 p + k, -p).
std::vector<cplx> numbered_rows(std::uint64_t points, std::uint64_t width) {
  std::vector<cplx> rows(points * width);
  for (std::uint64_t p = 0; p < points; ++p) {
    // With fewer than ten columns no two entries are equal, so a value read from the wrong point
    // or column cannot pass by accident.
    for (std::uint64_t k = 0; k < width; ++k) rows[p * width + k] = cplx(10.0 * p + k, -1.0 * p);
  }
  return rows;
}

TEST(EvaluatorIndexRuns, CompressMapsAndPairs) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // A run reads as first position, first mapped index, length: {3, 5, 2} says that positions 3 and
  // 4 read columns 5 and 6. When no run is longer than one the result is empty, as for {3, 1}, but
  // single-entry runs are kept as soon as another run is longer, as in the last case.
  const struct {
    U64s map;
    std::vector<IndexRun> runs;
  } cases[] = {
      {{0, 1, 2, 5, 6}, {{0, 0, 3}, {3, 5, 2}}},
      {{3, 1}, {}},  // no run longer than one pair
      {{}, {}},
      {{4, 5, 6}, {{0, 4, 3}}},
      {{7, top, 0, 1}, {{0, 7, 1}, {1, top, 1}, {2, 0, 2}}},  // the largest index does not wrap into 0
  };
  for (const auto& c : cases) EXPECT_EQ(compress_index_runs(c.map), c.runs) << ::testing::PrintToString(c.map);

  // The pairs (0, 2) and (1, 3) advance together on both sides and merge into one run of two. Here
  // runs of length one stay in the result next to it.
  const std::vector<IndexPair> pairs = {{0, 2}, {1, 3}, {2, 0}, {4, 1}};
  EXPECT_EQ(compress_pair_runs(pairs), (std::vector<IndexRun>{{0, 2, 2}, {2, 0, 1}, {4, 1, 1}}));
}

TEST(EvaluatorLaneBlocks, PackPadsTheLastBlockWithTheLastPointAtEveryWidth) {
  const std::uint64_t points = 5;
  const std::uint64_t source_width = 3;
  const std::vector<cplx> source = numbered_rows(points, source_width);
  // A scattered map, and one run of consecutive columns (read like the identity, from column 1).
  for (const U64s& map : {U64s{2, 0}, U64s{1, 2}}) {
    for (const std::uint64_t lanes : {2u, 3u, 4u, 8u}) {
      std::vector<double> packed(7, 99.0);  // stale contents are replaced
      const std::uint64_t blocks =
          pack_aosoa_parameters(source, points, source_width, map.size(), lanes, std::span<const std::uint64_t>(map), packed);
      // The block count is rounded up: five points in lanes of 4 give (5 + 3) / 4 = 2 blocks.
      ASSERT_EQ(blocks, (points + lanes - 1) / lanes) << lanes;
      ASSERT_EQ(packed.size(), blocks * map.size() * 2 * lanes) << lanes;
      for (std::uint64_t b = 0; b < blocks; ++b) {
        for (std::uint64_t k = 0; k < map.size(); ++k) {
          for (std::uint64_t l = 0; l < lanes; ++l) {
            // The clamp to the last point describes the padding: with 4 lanes, block 1 and lane 3
            // would be point 7, so point 4 is expected instead.
            const cplx expected = source[std::min(b * lanes + l, points - 1) * source_width + map[k]];
            // A column takes 2 x lanes doubles within its block, the real parts first and the
            // imaginary parts from offset lanes on.
            const double* value = packed.data() + (b * map.size() + k) * 2 * lanes;
            EXPECT_EQ(cplx(value[l], value[lanes + l]), expected) << lanes << " " << b << " " << k << " " << l;
          }
        }
      }
    }
  }
  // F = 4: two blocks, lanes 1 to 3 of the second repeat point 4.
  std::vector<double> packed;
  ASSERT_EQ(pack_aosoa_parameters(source, points, source_width, source_width, 4, std::nullopt, packed), 2u);
  // Skips the first block, which is three columns of 8 doubles. Column 0 of point 4 is (40, -4),
  // hence four equal real parts followed by four equal imaginary parts.
  const double* second = packed.data() + source_width * 8;
  EXPECT_EQ((std::vector<double>(second, second + 8)), (std::vector<double>{40, 40, 40, 40, -4, -4, -4, -4}));
}

TEST(EvaluatorLaneBlocks, UnpackWritesRealPointsOnlyIntoTheLeafColumns) {
  const std::uint64_t points = 5;
  const std::uint64_t lanes = 4;
  const std::uint64_t outputs = 2;
  std::vector<double> blocks;
  const std::vector<cplx> values = numbered_rows(points, outputs);
  pack_aosoa_parameters(values, points, outputs, outputs, lanes, std::nullopt, blocks);
  // Spoil the padding lanes: they must never reach a row.
  for (std::uint64_t k = 0; k < outputs; ++k) {
    for (std::uint64_t l = 1; l < lanes; ++l) {
      // Adding outputs to the column index moves on to the second block, where lane 0 is point 4
      // and lanes 1 to 3 are padding. NaN compares unequal to everything, so a leaked lane fails
      // the comparison below.
      blocks[(outputs + k) * 2 * lanes + l] = std::nan("");
      blocks[(outputs + k) * 2 * lanes + lanes + l] = std::nan("");
    }
  }
  const std::uint64_t row_width = 4;
  const cplx untouched(-7, 7);
  for (const std::uint64_t start : {0u, 2u}) {  // the second range ends exactly at the row width
    std::vector<cplx> rows(points * row_width, untouched);
    unpack_aosoa_to_amplitude_rows(blocks, points, outputs, lanes, row_width, start, rows);
    for (std::uint64_t p = 0; p < points; ++p) {
      for (std::uint64_t k = 0; k < row_width; ++k) {
        // Columns outside the leaf's range must keep their earlier value, since other leaves may
        // own them in the same row.
        const bool leaf_column = k >= start && k < start + outputs;
        EXPECT_EQ(rows[p * row_width + k], leaf_column ? values[p * outputs + k - start] : untouched) << p << " " << k;
      }
    }
  }
  std::vector<cplx> rows(points * row_width);
  // Starting at column 3 the two outputs would end at column 5, past the row width of 4.
  EXPECT_EQ(test::outcome_of([&] { unpack_aosoa_to_amplitude_rows(blocks, points, outputs, lanes, row_width, 3, rows); }),
            test::integrity("AoSoA evaluator output range exceeds the amplitude row"));
}

TEST(EvaluatorLaneBlocks, ScatterPrefersRunsAndSkipsPadding) {
  const std::uint64_t points = 3;
  const std::uint64_t lanes = 2;
  const std::vector<cplx> values = numbered_rows(points, 3);
  std::vector<double> blocks;
  // Three points in lanes of 2 make two blocks, and the last lane of the second one is padding.
  // The state has exactly three rows, so that lane has no row to go to.
  pack_aosoa_parameters(values, points, 3, 3, lanes, std::nullopt, blocks);
  const std::uint64_t width = 5;
  // The runs put outputs 0..2 at columns 2..4; the pairs would put them elsewhere.
  const std::vector<IndexPair> pairs = {{0, 0}, {1, 1}, {2, 2}};
  const std::vector<IndexRun> runs = {{0, 2, 3}};
  std::vector<cplx> state(points * width, cplx(-1, -1));
  scatter_aosoa_to_stage_state(blocks, points, 3, lanes, width, state, pairs, runs);
  for (std::uint64_t p = 0; p < points; ++p) {
    EXPECT_EQ(state[p * width + 0], cplx(-1, -1));
    EXPECT_EQ(state[p * width + 1], cplx(-1, -1));
    for (std::uint64_t k = 0; k < 3; ++k) EXPECT_EQ(state[p * width + 2 + k], values[p * 3 + k]);
  }
  // Without runs, the pairs: output 2 only, into column 0.
  std::vector<cplx> paired(points * width, cplx(-1, -1));
  const std::vector<IndexPair> one = {{2, 0}};
  scatter_aosoa_to_stage_state(blocks, points, 3, lanes, width, paired, one, {});
  for (std::uint64_t p = 0; p < points; ++p) {
    EXPECT_EQ(paired[p * width], values[p * 3 + 2]);
    EXPECT_EQ(paired[p * width + 1], cplx(-1, -1));
  }
}

TEST(EvaluatorRowGathers, MappedAndSelectedGathers) {
  const std::uint64_t points = 3;
  const std::uint64_t width = 6;
  const std::vector<cplx> source = numbered_rows(points, width);
  // Larger than needed and filled with a stale value: the returned rows must have exactly 3 x 4
  // entries, all of them overwritten.
  std::vector<cplx> scratch(100, cplx(5, 5));
  const U64s map = {0, 1, 2, 5};
  const std::vector<IndexRun> runs = compress_index_runs(map);
  for (const bool by_runs : {false, true}) {
    // An empty run list makes the gather follow the map column by column; both ways must return
    // the same rows.
    const auto rows = gather_mapped_inputs(source, points, width, map, by_runs ? std::span<const IndexRun>(runs)
                                                                               : std::span<const IndexRun>(), scratch);
    ASSERT_EQ(rows.size(), points * map.size());
    for (std::uint64_t p = 0; p < points; ++p) {
      for (std::uint64_t k = 0; k < map.size(); ++k) EXPECT_EQ(rows[p * map.size() + k], source[p * width + map[k]]);
    }
  }
  // A component map C with a selection Q reads C[Q[k]].
  const U64s components = {4, 3, 1};
  const U64s selection = {2, 0};
  const auto selected = gather_selected_inputs(source, points, width, std::span<const std::uint64_t>(components),
                                               std::span<const std::uint64_t>(selection), {}, scratch);
  ASSERT_EQ(selected.size(), points * 2);
  for (std::uint64_t p = 0; p < points; ++p) {
    // Selection entry 0 is 2 and components[2] is 1, so the first value comes from source column
    // 1; entry 1 is 0 and components[0] is 4.
    EXPECT_EQ(selected[p * 2], source[p * width + 1]);
    EXPECT_EQ(selected[p * 2 + 1], source[p * width + 4]);
  }
}

TEST(EvaluatorBufferChecks, ErrorsInTheirOrder) {
  // At 2^62 a product with 4 reaches 2^64 and wraps to zero in 64 bits, so an unchecked length
  // would look small instead of huge.
  const std::uint64_t big = std::uint64_t{1} << 62;
  const std::vector<cplx> six(6);
  std::vector<double> lanes;
  std::vector<cplx> rows(6);
  const U64s two = {0, 1};
  // Column 3 is one past the end of the three-column rows that the map cases use.
  const U64s outside = {0, 3};
  // Several cases break more than one rule, and the expected message tells which check runs first.
  // With no points, for instance, the empty batch is reported before the source length is looked
  // at, and the amplitude row length is reported before the empty lane buffer. The overflow cases
  // pass buffers far too small for the sizes they declare, so they must be refused before anything
  // is copied.
  const struct {
    const char* name;
    std::function<void()> body;
    test::Outcome expected;
  } cases[] = {
      {"no points", [&] { pack_aosoa_parameters({}, 0, big, 1, 4, std::nullopt, lanes); },
       test::invalid_argument("AoSoA parameter packing requires a non-empty SIMD batch")},
      {"source overflow", [&] { pack_aosoa_parameters(six, 4, big, 1, 4, std::nullopt, lanes); },
       test::invalid_argument("source parameter length overflows usize")},
      {"source length", [&] { pack_aosoa_parameters(six, 2, 2, 2, 4, std::nullopt, lanes); },
       test::invalid_argument("source parameter buffer has length 6, expected 4")},
      {"map length", [&] { pack_aosoa_parameters(six, 2, 3, 3, 4, std::span<const std::uint64_t>(two), lanes); },
       test::integrity("AoSoA leaf input mapping is inconsistent with source parameters")},
      {"map column", [&] { pack_aosoa_parameters(six, 2, 3, 2, 4, std::span<const std::uint64_t>(outside), lanes); },
       test::integrity("AoSoA leaf input mapping is inconsistent with source parameters")},
      {"identity width", [&] { pack_aosoa_parameters(six, 2, 3, 2, 4, std::nullopt, lanes); },
       test::integrity("AoSoA identity leaf input length does not match source parameters")},
      {"parameter blocks", [&] { pack_aosoa_parameters(six, 6, 1, 1, big * 2, std::nullopt, lanes); },
       test::invalid_argument("parameter AoSoA buffer length overflows usize")},
      {"amplitude rows", [&] { unpack_aosoa_to_amplitude_rows({}, 2, 1, 2, 4, 0, rows); },
       test::invalid_argument("amplitude output has length 6, expected 8")},
      {"amplitude range", [&] { unpack_aosoa_to_amplitude_rows({}, 2, 1, 2, 3, ~std::uint64_t{0}, rows); },
       test::invalid_argument("amplitude output range overflows usize")},
      {"lane outputs", [&] { unpack_aosoa_to_amplitude_rows(std::vector<double>(3), 2, 1, 2, 3, 0, rows); },
       test::integrity("AoSoA evaluator output has length 3, expected 4")},
      {"state rows", [&] { scatter_aosoa_to_stage_state({}, 2, 1, 2, 2, rows, {}, {}); },
       test::invalid_argument("stage state has length 6, expected 4")},
      {"state overflow", [&] { scatter_aosoa_to_stage_state({}, big, 1, 2, 8, rows, {}, {}); },
       test::invalid_argument("stage state length overflows usize")},
      {"row parameters overflow", [&] { check_evaluator_buffer_lengths(big, 8, 1, 0, 0); },
       test::invalid_argument("OstRel parameter buffer length overflows usize")},
      {"row outputs overflow", [&] { check_evaluator_buffer_lengths(big, 1, 8, 0, 0); },
       test::invalid_argument("OstRel output buffer length overflows usize")},
      {"row parameters", [&] { check_evaluator_buffer_lengths(2, 3, 1, 5, 2); },
       test::invalid_argument("parameter buffer has length 5, expected 6")},
      {"row outputs", [&] { check_evaluator_buffer_lengths(2, 3, 1, 6, 3); },
       test::invalid_argument("output buffer has length 3, expected 2")},
      {"selected rows", [&] { gather_selected_inputs(six, big * 2, 1, std::span<const std::uint64_t>(two), std::nullopt, {}, rows); },
       test::invalid_argument("selected stage input length overflows usize")},
      // A run outside the source row is a broken layout, not an input error.
      {"run outside", [&] { gather_mapped_inputs(six, 2, 3, two, std::vector<IndexRun>{{0, 2, 2}}, rows); },
       test::failure(ErrorKind::Internal, "mapped gather run: internal invariant violated")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::outcome_of(c.body), c.expected) << c.name;
}

}  // namespace
}  // namespace trindle
