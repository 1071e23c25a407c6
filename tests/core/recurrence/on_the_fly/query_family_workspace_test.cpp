// The workspace of a query family: its strides and planes, the refused shapes, the factor and
// parameter planes, a tile's momenta and cleared amplitudes, the executor views and the outputs of
// the last successful execution.
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/on_the_fly/query_family_workspace.hpp"
#include "support/outcome.hpp"

namespace trindle::query_family_workspace_test {

// Two outcome kinds are told apart in this file: integrity failures for shapes and state that
// contradict each other, and invalid arguments for sizes and values handed in by the caller.
test::Outcome inconsistent(const std::string& message) { return test::integrity("on-the-fly recurrence: " + message); }
test::Outcome refused(const std::string& message) {
  return test::invalid_argument("on-the-fly recurrence: " + message);
}

// Two external momenta of four components, three forms (p0, p0 - p1, none), two exact factors,
// six current components and two amplitude destinations.
DenseQueryFamilyRecord small_record(std::uint32_t parameters = 0) {
  DenseQueryFamilyRecord record;
  record.momentum_forms = {{{0, 1}}, {{0, 1}, {1, -1}}, {}};
  record.exact_factors = {{ExactRational(1, 3), ExactRational(-2, 7)}, ExactComplexRational::one()};
  record.external_momentum_count = 2;
  record.parameter_count = parameters;
  record.component_count = 6;
  record.amplitude_destination_count = 2;
  record.lorentz_component_count = 4;
  return record;
}

TEST(QueryFamilyWorkspace, SizesItsPlanesByTheCapacityRoundedToEightPoints) {
  struct Case {
    std::uint32_t capacity;
    bool single_point;
    std::uint32_t stride;
  };
  // The single-point layout matters just at capacity 1, where the stride is 1 instead of 8. At
  // capacity 9 both settings round up to 16, and a capacity of 8 is already a multiple and stays
  // 8.
  for (const Case c : {Case{1, true, 1}, Case{1, false, 8}, Case{8, false, 8}, Case{9, false, 16}, Case{9, true, 16}}) {
    const QueryFamilyWorkspace w = build_query_family_workspace(small_record(), c.capacity, c.single_point);
    EXPECT_EQ(w.point_stride, c.stride) << c.capacity;
    EXPECT_EQ(w.point_capacity, c.capacity);
    EXPECT_EQ(w.executed_point_count, 0u);
    // Planes hold one stride of points per row. At stride 16 that is 6 x 16 = 96 current values, 2
    // x 16 = 32 amplitudes and 3 x 4 x 16 = 192 momentum values. Factors do not depend on the
    // point, so their plane keeps its two entries.
    EXPECT_EQ(w.current_real.length(), 6u * c.stride);
    EXPECT_EQ(w.amplitude_imaginary.length(), 2u * c.stride);
    EXPECT_EQ(w.momenta.length(), 3u * 4u * c.stride);
    EXPECT_EQ(w.factor_real.length(), 2u);
    // Eight doubles fill 64 bytes, so with an aligned start and a stride that is a multiple of
    // eight every row begins on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.momenta.data()) % 64, 0u);
  }
  // This is 2^32 - 7. The next multiple of eight is 2^32, which no longer fits in u32, so the
  // rounding has to be checked and not just the capacity.
  const std::uint32_t too_large = std::numeric_limits<std::uint32_t>::max() - 6;
  EXPECT_EQ(test::outcome_of([&] { build_query_family_workspace(small_record(), too_large, false); }),
            test::invalid_argument("aligned Direct-Arena point stride exceeds u32"));
}

TEST(QueryFamilyWorkspace, RefusesAnEmptyShape) {
  // Each edit empties one dimension of an otherwise valid record. The parameter count is not among
  // them, because a family without parameters is valid.
  const std::function<void(DenseQueryFamilyRecord&)> edits[] = {
      [](DenseQueryFamilyRecord& r) { r.external_momentum_count = 0; },
      [](DenseQueryFamilyRecord& r) { r.lorentz_component_count = 0; },
      [](DenseQueryFamilyRecord& r) { r.momentum_forms.clear(); },
      [](DenseQueryFamilyRecord& r) { r.exact_factors.clear(); },
      [](DenseQueryFamilyRecord& r) { r.component_count = 0; },
      [](DenseQueryFamilyRecord& r) { r.amplitude_destination_count = 0; },
  };
  const test::Outcome empty = inconsistent("query-family has an empty authenticated workspace shape");
  for (const auto& edit : edits) {
    DenseQueryFamilyRecord record = small_record();
    edit(record);
    EXPECT_EQ(test::outcome_of([&] { build_query_family_workspace(record, 4, false); }), empty);
  }
  // A capacity of zero is refused with the same outcome, although the record itself is complete.
  EXPECT_EQ(test::outcome_of([&] { build_query_family_workspace(small_record(), 0, false); }), empty);
}

TEST(QueryFamilyWorkspace, ConvertsEachFactorPartByOneDivision) {
  const QueryFamilyWorkspace w = build_query_family_workspace(small_record(), 1, false);
  // Exact equality is intended. Dividing the two integers as doubles rounds once, while a detour
  // such as multiplying by a rounded reciprocal could differ in the last bit.
  EXPECT_EQ(w.factor_real.as_slice()[0], 1.0 / 3.0);
  EXPECT_EQ(w.factor_imaginary.as_slice()[0], -2.0 / 7.0);
  EXPECT_EQ(w.factor_real.as_slice()[1], 1.0);
  EXPECT_EQ(w.factor_imaginary.as_slice()[1], 0.0);
}

TEST(QueryFamilyWorkspace, BindsParametersAndForgetsTheLastExecution) {
  QueryFamilyWorkspace none = build_query_family_workspace(small_record(), 2, false);
  EXPECT_TRUE(none.parameter_real.empty());
  // Binding nothing to a family without parameters succeeds, so callers need no special case for
  // it; a single surplus value is refused.
  EXPECT_EQ(test::outcome_of([&] { bind_query_family_parameters(none, {}); }), test::ok());
  const std::complex<double> one{1.0, 0.0};
  EXPECT_EQ(test::outcome_of([&] { bind_query_family_parameters(none, {&one, 1}); }),
            refused("query-family received 1 parameters, expected 0"));

  QueryFamilyWorkspace w = build_query_family_workspace(small_record(2), 2, false);
  // Set by hand to stand for a finished execution, so that the reset below can be seen.
  w.executed_point_count = 2;
  const std::vector<std::complex<double>> values{{1.5, -2.0}, {0.0, std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(test::outcome_of([&] { bind_query_family_parameters(w, values); }),
            refused("query-family parameter value is not finite"));
  // Binding is not all or nothing. The first value was stored before the infinite second one was
  // refused, so the count must drop to zero even on failure, or outputs computed with the old
  // parameters would still pass as current.
  EXPECT_EQ(w.executed_point_count, 0u);
  EXPECT_EQ(w.parameter_real.as_slice()[0], 1.5);
  EXPECT_EQ(w.parameter_imaginary.as_slice()[0], -2.0);
}

TEST(QueryFamilyWorkspace, BeginsATileWithItsMomentumFormsAndClearedAmplitudes) {
  const DenseQueryFamilyRecord record = small_record();
  QueryFamilyWorkspace w = build_query_family_workspace(record, 3, false);
  ASSERT_EQ(w.point_stride, 8u);
  // Source s, component c, point p at (s x 4 + c) x 3 + p.
  std::vector<double> momenta(24);
  // The squares make the difference between the two sources change with component and point. A
  // linear ramp would give the same difference everywhere and hide an indexing mistake.
  for (std::size_t i = 0; i < momenta.size(); ++i) momenta[i] = 1.0 + 0.5 * static_cast<double>(i * i);
  // The 9.0 marks every entry, so the checks below can tell a cleared value from one that was left
  // alone.
  for (double& value : w.amplitude_real.as_mut_slice()) value = 9.0;
  for (double& value : w.amplitude_imaginary.as_mut_slice()) value = 9.0;
  w.executed_point_count = 3;
  w.begin_tile(record.momentum_forms, momenta, 3);
  EXPECT_EQ(w.executed_point_count, 0u);

  // The input is packed by the three active points, the plane by the stride of 8. Source 1,
  // component 2, point 1 is read at (4 + 2) x 3 + 1 = 19, while the same place in the plane for
  // form 1 is 6 x 8 + 1 = 49.
  const std::span<const double> plane = w.momenta.as_slice();
  for (std::uint32_t c = 0; c < 4; ++c) {
    for (std::uint32_t p = 0; p < 3; ++p) {
      const double p0 = momenta[(0 * 4 + c) * 3 + p];
      const double p1 = momenta[(1 * 4 + c) * 3 + p];
      EXPECT_EQ(plane[(0 * 4 + c) * 8 + p], p0);
      EXPECT_EQ(plane[(1 * 4 + c) * 8 + p], p0 - p1);
      EXPECT_EQ(plane[(2 * 4 + c) * 8 + p], 0.0);
    }
  }
  for (std::uint32_t row = 0; row < 2; ++row) {
    for (std::uint32_t p = 0; p < 8; ++p) {
      // Only the active points are cleared. Entries 3 to 7 of each row are padding and keep their
      // 9.0, so nothing may rely on them being zero.
      EXPECT_EQ(w.amplitude_real.as_slice()[row * 8 + p], p < 3 ? 0.0 : 9.0);
      EXPECT_EQ(w.amplitude_imaginary.as_slice()[row * 8 + p], p < 3 ? 0.0 : 9.0);
    }
  }
}

// A tile runs at the stride of its own points inside planes sized for more: 1 for one point on
// the single-point layout, else its point count rounded up to 8; its momenta, cleared amplitudes,
// views and outputs all take that stride, and the next tile takes its own.
TEST(QueryFamilyWorkspace, RunsATileAtTheStrideOfItsOwnPoints) {
  const DenseQueryFamilyRecord record = small_record();
  struct Case {
    bool single_point;
    std::uint32_t points;
    std::uint32_t stride;
  };
  for (const Case c : {Case{true, 1, 1}, Case{false, 1, 8}, Case{true, 2, 8}, Case{false, 9, 16}}) {
    // A capacity of 17 rounds up to 24 on both layouts, larger than any stride in the cases, so a
    // tile that kept the stride of its planes would be noticed.
    QueryFamilyWorkspace w = build_query_family_workspace(record, 17, c.single_point);
    ASSERT_EQ(w.point_stride, 24u);
    // Source s, component c, point p at (s x 4 + c) x points + p.
    std::vector<double> momenta(8 * c.points);
    for (std::size_t i = 0; i < momenta.size(); ++i) momenta[i] = 2.0 + static_cast<double>(i);
    for (double& value : w.amplitude_real.as_mut_slice()) value = 9.0;
    w.begin_tile(record.momentum_forms, momenta, c.points);
    // The last point is the one to check: for nine points it is index 8, which an eight-wide row
    // would place in the next row.
    const std::uint32_t last = c.points - 1;
    EXPECT_EQ(w.point_stride, c.stride) << c.points;
    EXPECT_EQ(query_family_views(w).workspace.point_pitch, c.stride);
    EXPECT_EQ(query_family_views(w).momenta.point_pitch, c.stride);
    EXPECT_EQ(query_family_views(w).workspace.current_len, 6u * c.stride);
    for (std::uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(w.momenta.as_slice()[(1 * 4 + k) * c.stride + last],
                momenta[k * c.points + last] - momenta[(4 + k) * c.points + last]);
    }
    // Row 1 starts at the tile's own stride, not at 24. For a tile of nine points that is entry
    // 16, and the last point is entry 24.
    EXPECT_EQ(w.amplitude_real.as_slice()[c.stride + last], 0.0);  // row 1 cleared
    EXPECT_EQ(w.amplitude_real.as_slice()[2 * c.stride], 9.0);     // beyond the tile's rows
    w.amplitude_real.as_mut_slice()[c.stride + last] = 5.0;
    w.executed_point_count = c.points;
    std::vector<std::complex<double>> out(2 * c.points);
    copy_query_family_outputs(w, 2, c.points, out);
    // The output is packed by point count, so row 1 starts at c.points, while the value was
    // written at c.stride + last. The copy has to translate between the two.
    EXPECT_EQ(out[c.points + last], std::complex<double>(5.0, 0.0));

    // A full tile must get back to 24, so a small tile may not lower the capacity that later tiles
    // are checked against.
    w.begin_tile(record.momentum_forms, std::vector<double>(8 * 17, 1.0), 17);
    EXPECT_EQ(w.point_stride, 24u);
    EXPECT_EQ(query_family_views(w).workspace.point_pitch, 24u);
  }
}

TEST(QueryFamilyWorkspace, RefusesATileOfAnotherShape) {
  DenseQueryFamilyRecord record = small_record();
  QueryFamilyWorkspace w = build_query_family_workspace(record, 3, false);
  // 32 is the right number of scalars for four points (2 x 4 x 4), so the first refusal is due to
  // the point count and not to the length of the input.
  const std::vector<double> momenta(32);
  const test::Outcome outside = refused("query-family active point count is outside the workspace");
  EXPECT_EQ(test::outcome_of([&] { w.begin_tile(record.momentum_forms, {momenta.data(), 32}, 4); }), outside);
  EXPECT_EQ(test::outcome_of([&] { w.begin_tile(record.momentum_forms, {}, 0); }), outside);
  EXPECT_EQ(test::outcome_of([&] { w.begin_tile(record.momentum_forms, {momenta.data(), 23}, 3); }),
            refused("query-family received 23 momentum scalars, expected 24"));
  // Slots 0 and 1 exist, so slot 2 is one too far. The forms are passed with each tile, which is
  // why an edit made after the workspace was built still has to be caught.
  record.momentum_forms[1].push_back({2, 1});
  EXPECT_EQ(test::outcome_of([&] { w.begin_tile(record.momentum_forms, {momenta.data(), 24}, 3); }),
            inconsistent("query-family momentum source slot is out of bounds"));
}

TEST(QueryFamilyWorkspace, HandsOutViewsOverItsWholePlanes) {
  QueryFamilyWorkspace w = build_query_family_workspace(small_record(), 9, false);
  const QueryFamilyViews views = query_family_views(w);
  // The views point straight into the planes and own nothing, so the workspace must outlive them.
  EXPECT_EQ(views.workspace.current_re, w.current_real.data());
  // Lengths cover the whole planes at the padded stride of 16, not the nine points asked for.
  EXPECT_EQ(views.workspace.current_len, 6u * 16u);
  EXPECT_EQ(views.workspace.amplitude_im, w.amplitude_imaginary.data());
  EXPECT_EQ(views.workspace.amplitude_len, 2u * 16u);
  EXPECT_EQ(views.workspace.point_pitch, 16u);
  EXPECT_EQ(views.momenta.momenta, w.momenta.data());
  EXPECT_EQ(views.momenta.scalar_count, 3u * 4u * 16u);
  EXPECT_EQ(views.momenta.momentum_plane_count, 3u);
  EXPECT_EQ(views.momenta.lorentz_component_count, 4u);
  EXPECT_EQ(views.parameters.count, 0u);
  EXPECT_EQ(views.factors.re, w.factor_real.data());
  EXPECT_EQ(views.factors.count, 2u);
}

// Views equal to the last validated ones pass again; views that differ from them are validated
// again, and a refusal leaves nothing taken as validated.
TEST(QueryFamilyWorkspace, ValidatesViewsThatDifferFromTheLastValidatedOnes) {
  QueryFamilyWorkspace w = build_query_family_workspace(small_record(), 9, false);
  EXPECT_EQ(query_family_views(w).workspace.point_pitch, 16u);
  const test::Outcome misaligned =
      test::invalid_argument("direct arena point stride does not preserve 64-byte plane alignment");
  // Four doubles are 32 bytes, so every second row would start off a 64-byte boundary.
  w.point_stride = 4;
  EXPECT_EQ(test::outcome_of([&] { query_family_views(w); }), misaligned);
  // The second call must fail like the first. If the refused views had been remembered as
  // validated, they would now pass unchecked.
  EXPECT_EQ(test::outcome_of([&] { query_family_views(w); }), misaligned);
  w.point_stride = 16;
  EXPECT_EQ(query_family_views(w).workspace.point_pitch, 16u);
}

TEST(QueryFamilyWorkspace, CopiesTheOutputsOfTheLastSuccessfulExecutionRowByRow) {
  QueryFamilyWorkspace w = build_query_family_workspace(small_record(), 3, false);
  for (std::uint32_t row = 0; row < 2; ++row) {
    for (std::uint32_t p = 0; p < 3; ++p) {
      // The value encodes its row and point, so any misplaced entry in the output can be traced
      // back.
      w.amplitude_real.as_mut_slice()[row * 8 + p] = 10.0 * row + p;
      w.amplitude_imaginary.as_mut_slice()[row * 8 + p] = -(10.0 * row + p);
    }
  }
  w.executed_point_count = 3;
  std::vector<std::complex<double>> out(6);
  copy_query_family_outputs(w, 2, 3, out);
  EXPECT_EQ(out, (std::vector<std::complex<double>>{{0, 0}, {1, -1}, {2, -2}, {10, -10}, {11, -11}, {12, -12}}));

  const test::Outcome not_last = inconsistent("query-family outputs do not belong to the last successful execution");
  // The buffer of four fits two rows of two points, so the refusal comes from the point count,
  // which differs from the three that were executed.
  EXPECT_EQ(test::outcome_of([&] { copy_query_family_outputs(w, 2, 2, {out.data(), 4}); }), not_last);
  EXPECT_EQ(test::outcome_of([&] { copy_query_family_outputs(w, 2, 3, {out.data(), 5}); }),
            refused("query-family output has 5 complex values, expected 6"));
  // A row beyond the planes: the rows before it copied, then refused.
  std::vector<std::complex<double>> three_rows(9);
  // Nine values match the asked shape of three rows, so the shape check passes. The planes hold 2
  // x 8 = 16 entries and row 2 would start at 16, just past the end.
  EXPECT_EQ(test::outcome_of([&] { copy_query_family_outputs(w, 3, 3, three_rows); }),
            inconsistent("query-family amplitude real value is absent"));
  // Index 5 is row 1, point 2. After a refusal the buffer may be partly written, so callers must
  // not read it as a result.
  EXPECT_EQ(three_rows[5], std::complex<double>(12, -12));
  const std::vector<double> momenta(24);
  // Starting a tile sets the executed count to zero, so the copy that succeeded above is refused
  // until an execution succeeds again.
  w.begin_tile(small_record().momentum_forms, momenta, 3);
  EXPECT_EQ(test::outcome_of([&] { copy_query_family_outputs(w, 2, 3, out); }), not_last);

  // Zero rows with zero values agree in size (0 x 3 = 0), so the empty shape needs a check of its
  // own.
  EXPECT_EQ(test::outcome_of([] { check_query_family_output_shape(0, 3, 0); }),
            inconsistent("query-family output shape is empty"));
  EXPECT_EQ(test::outcome_of([] { check_query_family_output_shape(2, 3, 6); }), test::ok());
}

}  // namespace trindle::query_family_workspace_test
