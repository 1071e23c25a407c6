/*
 * Tests the compiled evaluation route from id and colour-sector selections, through the reduction
 * of amplitude planes, to totals per phase-space point. Expected numbers come from formulas
 * computed beside the code under test, or from a second route that must agree with the first. The
 * two fixtures build fresh data for each test, but within a test the stage or level is changed
 * step by step, so the order of statements matters. The same total and resolved calls take the
 * generic DAG or the direct-arena engine depending on what has been attached to the level.
 * Refusals are compared by error kind and full message, which also pins down which check comes
 * first.
 */
#include "engine/compiled/lane/compiled_route.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amplitude/amplitude_fixtures.hpp"
#include "amplitude/symmetric_group_fixtures.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "recurrence/color_contraction/symmetric_group_color_reduce.hpp"
#include "support/c_shared_library.hpp"
#include "support/outcome.hpp"
#include "wavefunctions/external_wavefunctions.hpp"

namespace trindle {
namespace {

using test::AlignedDoubles;
using test::LevelComplex;

// ---------------------------------------------------------------------------------------------
// Selections.

TEST(ResolveSelectedIdPositions, ResolvesAbsentEmptyUnknownAndSortedSelections) {
  const IdPositionIndex ids = {{"a", 2}, {"b", 0}, {"c", 1}};
  // Stale entries show that each call replaces the vector's contents instead of appending to them.
  std::vector<std::uint64_t> positions = {9, 9};
  resolve_selected_id_positions(nullptr, ids, "helicity", positions);
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 1, 2}));
  // An empty selection is not the same as a null one: null means every id, giving 0, 1, 2, while
  // empty selects nothing.
  const CheckedSelection empty;
  resolve_selected_id_positions(&empty, ids, "helicity", positions);
  EXPECT_TRUE(positions.empty());
  const CheckedSelection two = {"a", "c"};
  resolve_selected_id_positions(&two, ids, "helicity", positions);
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{1, 2}));
  // Two unknown ids against an empty index: the error names x, so resolution stops at the first id
  // that fails. The label argument supplies the words "color component" in the message.
  const CheckedSelection unknown = {"x", "y"};
  EXPECT_EQ(test::outcome_of([&] { resolve_selected_id_positions(&unknown, IdPositionIndex{}, "color component", positions); }),
            test::failure(ErrorKind::Selector, "unknown resolved color component id x"));
}

TEST(CompiledColorSectorCoverage, UnitesTheSelectedSectorsAndRefusesBadSelections) {
  CompiledExecution level;
  level.counts.stages = 2;
  // Without a selector there is no coverage to compute and the result is nullopt, even for an
  // empty sector set. Once a selector is present, the same empty set is an error, as checked
  // further down.
  EXPECT_FALSE(select_compiled_color_sector_coverage(level, SectorIdSet{}).has_value());  // no selector

  auto schedule = [](std::vector<IdList> stages, IdList amplitude) {
    return std::make_shared<const ColorSelectorSchedule>(ColorSelectorSchedule{std::move(stages), std::move(amplitude)});
  };
  // Sectors -1 and 4 list one entry for each of the two stages, and an empty list is a valid
  // entry. Sector 5 has a list for one stage only, which disagrees with counts.stages = 2.
  level.compiled_color_selector = ColorSelectorScheduleMap{{-1, schedule({{0, 2}, {1}}, {3})},
                                                           {4, schedule({{2, 1}, {}}, {0, 3})},
                                                           {5, schedule({{0}}, {1})}};
  const std::optional<CompiledColorSectorCoverage> coverage = select_compiled_color_sector_coverage(level, {-1, 4});
  ASSERT_TRUE(coverage.has_value());
  // The union is taken stage by stage, sorted and without duplicates: stage 0 gives {0, 2} with
  // {2, 1} = {0, 1, 2}, stage 1 gives {1} with {} = {1}. The amplitude outputs {3} and {0, 3} give
  // {0, 3}.
  EXPECT_EQ(coverage->stage_closures, (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {1}}));
  EXPECT_EQ(coverage->amplitude_outputs, (std::vector<std::uint64_t>{0, 3}));

  EXPECT_EQ(test::outcome_of([&] { select_compiled_color_sector_coverage(level, {}); }),
            test::invalid_argument("compiled color selection requires at least one materialized sector"));
  // Sector 4 has a schedule and 9 has none. One unknown sector refuses the whole request; the
  // known one is not used alone.
  EXPECT_EQ(test::outcome_of([&] { select_compiled_color_sector_coverage(level, {4, 9}); }),
            test::integrity("compiled color selector has no schedule for materialized sector 9"));
  EXPECT_EQ(test::outcome_of([&] { select_compiled_color_sector_coverage(level, {5}); }),
            test::integrity("compiled color selector sector 5 has inconsistent stage coverage"));
}

TEST(DropFullSelection, OnlyASelectionOfEveryIdBecomesNone) {
  const IdPositionIndex ids = {{"h0", 0}, {"h1", 1}};
  // The selection named other has as many ids as the index but contains h9, so comparing sizes is
  // not enough to call a selection full.
  const CheckedSelection all = {"h0", "h1"}, one = {"h0"}, other = {"h0", "h9"};
  EXPECT_EQ(drop_full_selection(&all, ids), nullptr);
  // The pointer itself is compared: a selection that is kept comes back as the caller's own
  // object, so it must outlive the use of the result.
  EXPECT_EQ(drop_full_selection(&one, ids), &one);
  EXPECT_EQ(drop_full_selection(&other, ids), &other);
  EXPECT_EQ(drop_full_selection(nullptr, ids), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Planes and reducers.

TEST(DirectAmplitudePlanes, ChecksEachConditionInOrder) {
  // 32 doubles make four planes at a pitch of 8. Eight doubles are 64 bytes, so with this pitch
  // every plane starts on a 64-byte boundary if the first one does.
  AlignedDoubles real(32), imag(32);
  const std::span<const double> r = real.span(), i = imag.span();
  struct PlaneRow {
    std::span<const double> real, imag;
    std::uint32_t pitch, active;
    test::Outcome expected;
  };
  // Several rows break more than one rule, and the expected message shows which check wins. Row 0
  // also has a zero active count, yet the length mismatch is reported. In row 3, 32 mod 12 = 8, so
  // the planes are not whole, and this precedes the stride check that 12 doubles (96 bytes) would
  // fail too. Row 4 has three whole planes, but a stride of 4 doubles is only 32 bytes. Empty
  // spans pass the length checks and are refused at the base check. An offset of 8 doubles keeps
  // the alignment, an offset of 1 breaks it.
  const std::vector<PlaneRow> rows = {
      {r.first(16), i.first(8), 3, 0, test::invalid_argument("direct amplitude real and imaginary plane lengths disagree")},
      {r, i, 8, 0, test::invalid_argument("direct amplitude active point count is outside its physical pitch")},
      {r, i, 8, 9, test::invalid_argument("direct amplitude active point count is outside its physical pitch")},
      {r, i, 12, 4,
       test::invalid_argument("direct amplitude reduction scalar length 32 is not a whole number of point-contiguous planes "
                              "with stride 12")},
      {r.first(12), i.first(12), 4, 4,
       test::invalid_argument("direct amplitude point stride does not preserve per-plane alignment")},
      {{}, {}, 8, 4, test::invalid_argument("direct amplitude real plane base is not 64-byte aligned")},
      {r.subspan(8, 16), i.subspan(1, 16), 8, 4, test::invalid_argument("direct amplitude imaginary plane base is not 64-byte aligned")},
      {r.subspan(1, 16), i.first(16), 8, 4, test::invalid_argument("direct amplitude real plane base is not 64-byte aligned")},
      {r, i, 8, 5, test::ok()},
  };
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const PlaneRow& row = rows[k];
    EXPECT_EQ(test::outcome_of([&] { DirectAmplitudePlanes::create(row.real, row.imag, row.pitch, row.active); }), row.expected)
        << "row " << k;
  }
  const DirectAmplitudePlanes planes = DirectAmplitudePlanes::create(r, i, 8, 5);
  // The plane count is the length over the pitch, 32 / 8 = 4; the five active points play no part
  // in it.
  EXPECT_EQ(planes.plane_count(), 4u);
}

// Four amplitude planes of three points filled with distinct complex values.
class PlaneReductionTest : public ::testing::Test {
 protected:
  // The pitch is larger than the point count, so columns 3 to 7 of each plane are padding. Code
  // that confused pitch with point count would read the wrong values.
  static constexpr std::uint32_t kPitch = 8;
  static constexpr std::uint64_t kPoints = 3;
  static constexpr std::uint64_t kPlanes = 4;

  void SetUp() override {
    real_.resize(kPitch * kPlanes);
    imag_.resize(kPitch * kPlanes);
    for (std::uint64_t j = 0; j < kPlanes; ++j) {
      for (std::uint64_t k = 0; k < kPoints; ++k) {
        // For plane 1 and point 2 this gives 0.5 + 0.37 - 0.42 = 0.45, and the imaginary part is
        // -0.4 + 0.38 + 0.13 = 0.11. The product j * k makes the phase vary differently along each
        // plane, so swapped indices change the result.
        real_.data()[j * kPitch + k] = 0.5 + 0.37 * static_cast<double>(j) - 0.21 * static_cast<double>(k);
        imag_.data()[j * kPitch + k] = -0.4 + 0.19 * static_cast<double>(j * k) + 0.13 * static_cast<double>(j);
      }
    }
    stage_ = test::level_amplitude_stage();
  }

  // Storage is plane by plane: amplitude j starts at j * kPitch and its points follow one another.
  LevelComplex a(std::uint64_t j, std::uint64_t k) const { return {real_.data()[j * kPitch + k], imag_.data()[j * kPitch + k]}; }
  DirectAmplitudePlanes planes() const {
    return DirectAmplitudePlanes::create(real_.span(), imag_.span(), kPitch, static_cast<std::uint32_t>(kPoints));
  }
  // Reduces the current stage_ over the current planes into fresh zeroed totals. Tests change
  // stage_ and call this again, so it reads the stage at the time of the call.
  std::vector<double> reduce() {
    std::vector<double> totals(kPoints, 0.0);
    reduce_direct_amplitude_tile(stage_, planes(), totals, scratch_re_, scratch_im_);
    return totals;
  }
  // Σ f Re(w G_l conj(G_r)) over `entries`, G the group sums of the stage's groups.
  double contracted(std::uint64_t k, const std::vector<GenericContractionEntry>& entries) const {
    // Reference for the contraction tests. The member amplitudes of a group are summed first and
    // only the sums are multiplied, so interference inside a group is kept. The group numbers in
    // an entry are indices into coherent_groups.
    double total = 0.0;
    for (const GenericContractionEntry& e : entries) {
      LevelComplex l, r;
      for (const std::uint64_t m : stage_.coherent_groups[e.left].root_positions) l += a(m, k);
      for (const std::uint64_t m : stage_.coherent_groups[e.right].root_positions) r += a(m, k);
      total += e.symmetry_factor * (LevelComplex(e.weight_real, e.weight_imag) * l * std::conj(r)).real();
    }
    return total;
  }

  // The scratch vectors are kept between calls of reduce(), so a second reduction in the same test
  // starts with whatever the first one left in them.
  AlignedDoubles real_, imag_;
  GenericAmplitudeStage stage_;
  std::vector<double> scratch_re_, scratch_im_;
};

TEST_F(PlaneReductionTest, LeadingColourRootsAndCoherentGroups) {
  // Ungrouped, each plane is squared on its own and weighted by its own entry, with no
  // interference between planes.
  stage_.grouped = false;
  std::vector<double> totals = reduce();
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    double expected = 0.0;
    for (std::uint64_t j = 0; j < kPlanes; ++j) expected += stage_.all_sector_raw_sum_weights[j] * test::level_squared(a(j, k));
    EXPECT_TRUE(test::level_close(totals[k], expected)) << k;
  }
  stage_.grouped = true;
  stage_.coherent_groups.push_back(test::amplitude_group(7, {}, {}, 5.0));  // no members: adds nothing
  totals = reduce();
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    // Grouped, planes 0 and 1 are added before squaring, so their cross term counts. Planes 2 and
    // 3 stand alone in their groups, and the weights 0.5, 2 and 0.25 apply per group instead of
    // per plane.
    const double expected = 0.5 * test::level_squared(a(0, k) + a(1, k)) + 2.0 * test::level_squared(a(2, k)) + 0.25 * test::level_squared(a(3, k));
    EXPECT_TRUE(test::level_close(totals[k], expected)) << k;
  }
}

TEST_F(PlaneReductionTest, ContractionEntriesAndTheirGroupCount) {
  // The off-diagonal entries carry a factor of 2: the mirrored pair with the conjugate weight has
  // the same real part, so one entry can stand for both. The complex weights make the sign of the
  // conjugation matter, since exchanging left and right would change the result.
  const std::vector<GenericContractionEntry> entries = {{0, 0, 1.0, 0.0, 1.0}, {0, 1, 0.5, -0.25, 2.0}, {2, 1, -0.3, 0.7, 2.0}};
  AmplitudeReducer::ContractionEntries reducer;
  reducer.contraction.expanded_entries = entries;
  reducer.contraction.coherent_group_count = 3;
  stage_.reducer.value = reducer;
  const std::vector<double> totals = reduce();
  for (std::uint64_t k = 0; k < kPoints; ++k) EXPECT_TRUE(test::level_close(totals[k], contracted(k, entries))) << k;

  // The stage still has three coherent groups, so a declared count of 4 must be refused before any
  // entry is used.
  std::get<AmplitudeReducer::ContractionEntries>(stage_.reducer.value).contraction.coherent_group_count = 4;
  EXPECT_EQ(test::outcome_of([&] { reduce(); }),
            test::invalid_argument("colour contraction group count does not match coherent groups"));
}

TEST_F(PlaneReductionTest, AKleinFourBlockWalksEveryComponent) {
  // Four single-root groups, two components of two slots: component c pairs groups (c, c + 2).
  stage_.coherent_groups = {test::amplitude_group(0, {0}), test::amplitude_group(1, {1}), test::amplitude_group(2, {2}),
                            test::amplitude_group(3, {3})};
  RepeatedColorBlock block;
  block.component_count = 2;
  block.group_ids = {0, 1, 2, 3};  // slot 0: groups 0, 1; slot 1: groups 2, 3
  const double klein[2][2] = {{1.0, -0.5}, {-0.5, 1.0}};  // weight of slots (s, t) by s XOR t
  for (std::uint64_t s = 0; s < 2; ++s) {
    // Both (0, 1) and (1, 0) are listed, so the symmetry factor stays 1. A factor of 2 here would
    // count the off-diagonal pairs twice.
    for (std::uint64_t t = 0; t < 2; ++t) block.block_entries.push_back({s, t, klein[s][t], 0.0, 1.0});
  }
  AmplitudeReducer::ContractionEntries reducer;
  reducer.contraction.repeated_block = block;
  reducer.contraction.coherent_group_count = 4;
  stage_.reducer.value = reducer;
  std::vector<GenericContractionEntry> expanded;
  for (std::uint64_t c = 0; c < 2; ++c) {
    for (const GenericContractionEntry& e : block.block_entries) {
      // The group of slot s in component c sits at s * 2 + c in group_ids. For slots (0, 1) and c
      // = 1 that gives groups 1 and 3 with weight -0.5. The four block entries become eight plain
      // entries, which the reference sum can handle.
      expanded.push_back({block.group_ids[e.left * 2 + c], block.group_ids[e.right * 2 + c], e.weight_real, e.weight_imag, 1.0});
    }
  }
  const std::vector<double> totals = reduce();
  for (std::uint64_t k = 0; k < kPoints; ++k) EXPECT_TRUE(test::level_close(totals[k], contracted(k, expanded))) << k;
}

TEST_F(PlaneReductionTest, SymmetricGroupPlumbingMatchesTheWorkspaceReduction) {
  const auto payload = std::make_shared<const RecurrenceColorContraction>(test::two_channel_convolution_payload());
  stage_ = build_amplitude_evaluators(test::symmetric_group_stage_manifest(), test::amplitude_evaluator_manifest(4), payload);
  // The workspace must be prepared for the point count before reducing; the reduction refuses to
  // run without one, as the end of this test shows.
  prepare_symmetric_group_workspace(stage_, kPoints);
  const std::vector<double> totals = reduce();

  auto& fft = std::get<AmplitudeReducer::SymmetricGroupFft>(stage_.reducer.value);
  // The reference calls the reduction directly with its own workspace on the same planes. Both
  // sides run the same arithmetic, so the comparison is exact. It checks how the stage hands over
  // planes, pitch and workspace, not the colour algebra itself.
  SymmetricGroupWorkspace reference(*fft.reducer, kPoints);
  const AmplitudeDestinationPlanes destinations{real_.span(), imag_.span(), kPoints, kPitch, kPlanes};
  symmetric_group_color_reduce(*fft.reducer, reference, kPoints, {*fft.contraction.payload, 0, destinations});
  for (std::uint64_t k = 0; k < kPoints; ++k) EXPECT_EQ(totals[k], reference.reduced[k]) << k;

  // fft refers into stage_, so the resets affect the next reduce(). After the second reset both
  // the workspace and the reducer are absent, and the error names the reducer, so that check comes
  // first.
  fft.workspace.reset();
  EXPECT_EQ(test::outcome_of([&] { reduce(); }), test::integrity("compiled symmetric-group FFT workspace was not cold-prepared"));
  fft.reducer.reset();
  EXPECT_EQ(test::outcome_of([&] { reduce(); }), test::integrity("compiled symmetric-group FFT payload lost its runtime reducer"));
}

// ---------------------------------------------------------------------------------------------
// Totals.

class CompiledTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override { level_ = test::level_execution_shell(); }

  // Returns false and leaves the level unchanged when there is no C compiler. Callers must then
  // leave out whatever needs the generic evaluators.
  bool with_generic_dag() {
    if (!test::have_c_compiler()) return false;
    test::add_level_generic_dag(*level_);
    return true;
  }

  // Owned by the fixture and rebuilt for each test, so changes to counts, slots or sources do not
  // carry over.
  std::unique_ptr<CompiledExecution> level_;
};

TEST_F(CompiledTotalsTest, GenericDagDirectArenaAndResolvedRoutesAgreeWithTheFormulas) {
  if (!with_generic_dag()) GTEST_SKIP() << "no C compiler";
  const std::uint64_t points = 5;
  const std::vector<double> momenta = test::level_momenta(points);
  const ValidatedMomentumView view = test::level_view(momenta, points);
  level_->normalization.overall_factor = 1.5;

  std::vector<double> generic(points), direct(points), resolved_sum(points);
  // No engine is attached yet, so this call falls back to the generic DAG despite its name. The
  // same call further down, after add_level_engine, runs on the engine.
  evaluate_compiled_direct_arena_total(*level_, view, generic);
  level_->resolved_physics = test::level_metadata();
  const ResolvedValues resolved = evaluate_generic_resolved(*level_, view, nullptr, nullptr);
  // Summing the resolved components of a point must give back its total, including the factor 1.5.
  sum_resolved_components(resolved, resolved_sum);
  test::add_level_engine(*level_);
  evaluate_compiled_direct_arena_total(*level_, view, direct);

  for (std::uint64_t p = 0; p < points; ++p) {
    const double expected = test::level_total(test::level_point_amplitudes(momenta, p), 1.5);
    EXPECT_TRUE(test::level_close(generic[p], expected)) << p;
    EXPECT_TRUE(test::level_close(direct[p], expected)) << p;
    EXPECT_TRUE(test::level_close(resolved_sum[p], expected)) << p;
  }
  // The resolved route over the engine gives the generic route's values.
  const ResolvedValues direct_resolved = evaluate_generic_resolved(*level_, view, nullptr, nullptr);
  ASSERT_EQ(direct_resolved.values.size(), resolved.values.size());
  for (std::size_t i = 0; i < resolved.values.size(); ++i) {
    EXPECT_TRUE(test::level_close(direct_resolved.values[i], resolved.values[i])) << i;
  }
  EXPECT_EQ(direct_resolved.helicity_positions, resolved.helicity_positions);
  EXPECT_EQ(direct_resolved.point_count, points);
}

TEST_F(CompiledTotalsTest, TilesNormalizationAndTheOutputLength) {
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*level_, 3, 2);
  const std::vector<double> momenta = test::level_momenta(4);
  std::vector<double> totals(4);
  evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 4), totals);
  // Four points with a tile capacity of 3 give one full tile and a remainder of 1. The engine must
  // be told the smaller active count for the last tile.
  EXPECT_EQ(engine.fills, (std::vector<std::uint64_t>{3, 1}));  // capacity + 1 points: two tiles
  EXPECT_EQ(engine.runs, (std::vector<std::uint32_t>{3, 1}));
  for (std::uint64_t p = 0; p < 4; ++p) {
    EXPECT_EQ(totals[p], test::level_total(test::level_point_amplitudes(momenta, p)));  // bit for bit with 1.0
  }

  std::vector<double> short_totals(3);
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 4), short_totals); }),
            test::invalid_argument("evaluation output has length 3, expected 4"));
  // Still the two fills of the first run: the output length is checked before any tile is filled.
  EXPECT_EQ(engine.fills.size(), 2u);

  // A NaN factor has to reach every total, so a shortcut that skips the multiplication for a
  // factor of one must not take NaN for one.
  level_->normalization.overall_factor = std::numeric_limits<double>::quiet_NaN();
  evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 4), totals);
  for (const double t : totals) EXPECT_TRUE(std::isnan(t));

  // The generic path checks the length first too, and always multiplies.
  level_->direct_arena_sources.reset();
  // Neither an engine nor the generic evaluators are attached here, yet the error is about the
  // length, so that check comes before the route is run.
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 4), short_totals); }),
            test::invalid_argument("evaluation output has length 3, expected 4"));
  // A plain return and not a skip, because the checks above have already run and should count.
  if (!with_generic_dag()) return;
  level_->normalization.overall_factor = 2.0;
  evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 4), totals);
  for (std::uint64_t p = 0; p < 4; ++p) {
    EXPECT_TRUE(test::level_close(totals[p], test::level_total(test::level_point_amplitudes(momenta, p), 2.0))) << p;
  }
}

TEST_F(CompiledTotalsTest, DirectArenaRouteChecksItsPlanesAndReducer) {
  test::FormulaDirectArenaEngine& engine = test::add_level_engine(*level_, 4, 4);
  const std::vector<double> momenta = test::level_momenta(2);
  std::vector<double> totals(2);
  test::level_stages(*level_).stage.output_count = 5;
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 2), totals); }),
            test::invalid_argument("direct amplitude plane count is 4, expected 5"));
  // output_count is still 5 from the step above, yet the error is about the incomplete runtime:
  // the reducer is checked before the plane count.
  test::level_stages(*level_).stage.reducer.value = AmplitudeReducer::Absent{};
  EXPECT_EQ(test::outcome_of([&] { evaluate_compiled_direct_arena_total(*level_, test::level_view(momenta, 2), totals); }),
            test::integrity("compiled Direct-Arena execution was selected without a complete runtime"));
  engine.set_active(2);
  EXPECT_EQ(test::outcome_of([&] { run_compiled_direct_arena_tile(engine, 3); }),
            test::invalid_argument("compiled Direct-Arena point count does not match the active tile"));
  // Cut to 32 bits, 2^32 would become 0, so the range is checked before the count is narrowed and
  // compared with the active tile.
  EXPECT_EQ(test::outcome_of([&] { run_compiled_direct_arena_tile(engine, std::uint64_t{1} << 32); }),
            test::invalid_argument("compiled point count exceeds u32"));
}

// ---------------------------------------------------------------------------------------------
// Generic DAG.

TEST_F(CompiledTotalsTest, GenericDagClearsTheStateOnlyAfterARestrictedOrFailedRun) {
  if (!with_generic_dag()) GTEST_SKIP() << "no C compiler";
  const std::vector<double> momenta = test::level_momenta(2);
  const ValidatedMomentumView view = test::level_view(momenta, 2);
  // Column 3 of every row is written by nothing: a stale value shows there.
  auto poke = [&] { level_->state_buffer[3] = LevelComplex(42.0, 0.0); };
  auto poked = [&] { return level_->state_buffer[3] == LevelComplex(42.0, 0.0); };

  // This first run sizes the state buffer, which makes element 3 valid for poke().
  evaluate_generic_dag_stages(*level_, view, std::nullopt);
  poke();
  evaluate_generic_dag_stages(*level_, view, std::nullopt);
  EXPECT_TRUE(poked());  // a plain run leaves nothing stale

  auto schedule = std::make_shared<const ColorSelectorSchedule>(ColorSelectorSchedule{{{0}}, {0, 1}});
  level_->compiled_color_selector = ColorSelectorScheduleMap{{1, schedule}};
  evaluate_generic_dag_stages(*level_, view, SectorIdSet{1});
  // The mark is set after the restricted run has ended, so its disappearance shows that the
  // clearing happens when the next run begins, not when the restricted one finishes.
  poke();
  evaluate_generic_dag_stages(*level_, view, std::nullopt);
  EXPECT_FALSE(poked());  // cleared after the restricted run

  poke();
  // A stop of 11 lies past the row of 10 components. The 11 in the message is the id of the
  // source, not this value; the same id appears when only the helicity is wrong.
  level_->sources[0].value_slot.component_stop = 11;
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_dag_stages(*level_, view, std::nullopt); }),
            test::invalid_argument("generic source 11 has an invalid value-slot range"));
  level_->sources[0].value_slot.component_stop = 1;
  poke();
  evaluate_generic_dag_stages(*level_, view, std::nullopt);
  EXPECT_FALSE(poked());  // cleared after the failed run

  const CompiledGenericStages& stages = test::level_stages(*level_);
  for (std::uint64_t p = 0; p < 2; ++p) {
    const auto expected = test::level_point_amplitudes(momenta, p);
    for (std::uint64_t j = 0; j < test::kLevelAmplitudes; ++j) {
      // Outputs are stored point by point here, p * 4 + j, unlike the direct planes, where all
      // points of one amplitude lie together. Right values after a restricted and a failed run
      // show that neither left anything behind.
      EXPECT_TRUE(test::close_to(stages.stage.dense.amplitude_outputs[p * 4 + j], expected[j])) << p << " " << j;
    }
  }
}

TEST_F(CompiledTotalsTest, GenericDagRefusesBadSlotsSourcesAndLevels) {
  const std::vector<double> momenta = test::level_momenta(1);
  const ValidatedMomentumView view = test::level_view(momenta, 1);
  EXPECT_EQ(test::outcome_of([&] {
              CompiledExecution bare;
              bare.process = "u u~ > g";
              evaluate_generic_dag_stages(bare, view, std::nullopt);
            }),
            test::invalid_argument("generic DAG schema-v3 artifact for u u~ > g loaded successfully, but it has no serialized "
                                   "generic stage evaluators"));
  // Each fault is undone before the next one is set, so a message can come only from the current
  // change. with_generic_dag() is not called, because every refusal comes before an evaluator has
  // to run.
  level_->momentum_slots[0].external_labels = {0};
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_dag_stages(*level_, view, std::nullopt); }),
            test::invalid_argument("generic momentum labels are one-based"));
  level_->momentum_slots[0].external_labels = {1};
  // A momentum slot needs four components, so a range that ends one short is refused.
  level_->momentum_slots[0].component_stop = 3;
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_dag_stages(*level_, view, std::nullopt); }),
            test::invalid_argument("generic momentum slot 0 has an invalid component range"));
  level_->momentum_slots[0].component_stop = 4;
  level_->counts.stage_local_parameters = 9;  // the parameter block ends past the row
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_dag_stages(*level_, view, std::nullopt); }),
            test::invalid_argument("generic model-parameter block exceeds runtime row length"));
  level_->counts.stage_local_parameters = 10;
  // The source asks for a helicity that none of its listed states gives after crossing, so no
  // default state can be chosen.
  level_->sources[0].source_helicity = 1;
  EXPECT_EQ(test::outcome_of([&] { evaluate_generic_dag_stages(*level_, view, std::nullopt); }),
            test::invalid_argument("generic source 11 default state is absent from its SourceIR"));
}

TEST_F(CompiledTotalsTest, TheProfiledTwinReducesAndCountsEachPhase) {
  if (!with_generic_dag()) GTEST_SKIP() << "no C compiler";
  const std::vector<double> momenta = test::level_momenta(3);
  std::vector<PointLegs> points(3);
  for (std::uint64_t p = 0; p < 3; ++p) point_momenta(test::level_view(momenta, 3), p, points[p]);
  // A stale buffer of the wrong size: the run must resize it first and then clear all of it. The
  // clear count is therefore 30, not the 4 elements present here.
  level_->state_stale = true;
  level_->state_buffer.assign(4, LevelComplex(1.0, 0.0));
  const ProfiledTotals profiled = profile_generic_dag_totals(*level_, points, std::nullopt);
  ASSERT_EQ(profiled.totals.size(), 3u);
  for (std::uint64_t p = 0; p < 3; ++p) {
    EXPECT_TRUE(test::level_close(profiled.totals[p], test::level_total(test::level_point_amplitudes(momenta, p)))) << p;
  }
  const NativeProfile& f = profiled.profile;
  // Three points with rows of 10 components. Per point there are 1 source component, 4 momentum
  // components and 2 model parameters, which gives the 3, 12 and 6 below.
  EXPECT_EQ(f.state_component_count, 30u);
  EXPECT_EQ(f.state_clear_component_count, 30u);  // the stale buffer, after its resize
  EXPECT_EQ(f.source_component_count, 3u);
  EXPECT_EQ(f.momentum_component_count, 12u);
  EXPECT_EQ(f.model_parameter_component_count, 6u);
  // Exact equality is meant: the setup time has to be the sum of these two parts, not a separate
  // measurement.
  EXPECT_EQ(f.momentum_setup_time_s, f.momentum_input_setup_time_s + f.model_parameter_setup_time_s);
  EXPECT_EQ(f.stage_input_pack_by_stage_time_s.size(), 1u);
  // Three points times four amplitudes enter the reduction, and one total per point leaves it.
  EXPECT_EQ(f.reduction_input_component_count, 12u);
  EXPECT_EQ(f.final_output_copy_value_count, 3u);
  EXPECT_EQ(f.total_materialized_value_count, 3u);
  EXPECT_GE(f.evaluator_backend_call_count, 2u);
  EXPECT_FALSE(level_->state_stale);
  // The buffer now has the right size and is no longer stale, so a repeated run clears nothing.
  EXPECT_EQ(profile_generic_dag_totals(*level_, points, std::nullopt).profile.state_clear_component_count, 0u);

  // The point fills read the point's own legs.
  std::vector<LevelComplex> row(10);
  // Only two legs, while slot 0 refers to label 3. Labels are one-based, so this must be refused
  // before a third leg is read.
  const PointLegs short_point(2, FourMomentum{1, 2, 3, 4});
  EXPECT_EQ(test::outcome_of([&] {
              fill_external_wavefunction_momenta(level_->momentum_slots, 4, 4, level_->incoming, row, 10, short_point);
            }),
            test::invalid_argument("generic momentum slot 0 refers to absent external label 3"));
  // Changes a copy, so the level's own slot keeps its valid labels.
  GenericMomentumSlotManifest zero_label = level_->momentum_slots[0];
  zero_label.external_labels = {0};
  EXPECT_EQ(test::outcome_of([&] {
              fill_external_wavefunction_momenta(std::span(&zero_label, 1), 4, 4, level_->incoming, row, 10, points[0]);
            }),
            test::invalid_argument("generic momentum labels are one-based"));
  fill_external_leg_wavefunctions(level_->sources[0], 0, 0, 4, {}, points[0], std::span(row).first(1));
  EXPECT_EQ(row[0], test::kLevelSourcePhase);
}

// A massless vector whose component 2 has imaginary part -0: a crossing factor of exactly (1, 0)
// leaves it so, where a complex product would give +0.
TEST(GenericDagSources, AUnitFactorKeepsTheKernelValuesBitForBit) {
  CompiledExecution level;
  level.external_leg_count = 1;
  GenericSourceRecordManifest vector = test::level_scalar_source();
  vector.source_ir.wavefunction_family = WavefunctionFamily::Vector;
  vector.source_ir.component_dimension = 4;
  vector.dimension = 4;
  vector.value_slot.component_stop = 4;
  vector.source_ir.states[0].helicity = -1;
  vector.source_helicity = -1;
  vector.applied_crossing.phase = {1.0, 0.0};
  level.sources = {vector};
  // A light-like momentum: the squared energy 2 equals 0 + 1 + 1. The negative zero is passed on
  // purpose, since the sign of a zero result is what this test is about.
  const std::vector<double> momentum = {std::sqrt(2.0), -0.0, 1.0, 1.0};
  const ValidatedMomentumView view = MomentumBatch::validated_view(momentum, 1, 1, std::nullopt);
  std::vector<LevelComplex> row(4);
  fill_generic_dag_point_sources(level, row, PointMomenta(view, 0));
  std::array<LevelComplex, 4> kernel{};
  massless_polarization_vector({std::sqrt(2.0), -0.0, 1.0, 1.0}, -1, std::span<LevelComplex, 4>(kernel));
  // Guards the premise: if the kernel gave +0 here, the comparison below would prove nothing. With
  // a positive real part x, a full product with (1, 0) would give x * 0 + (-0) * 1 = +0 and lose
  // the sign.
  ASSERT_TRUE(std::signbit(kernel[2].imag()) && kernel[2].imag() == 0.0);
  for (std::size_t k = 0; k < 4; ++k) {
    // Compared as bit patterns, because -0 and +0 are equal under ==.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row[k].real()), std::bit_cast<std::uint64_t>(kernel[k].real())) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(row[k].imag()), std::bit_cast<std::uint64_t>(kernel[k].imag())) << k;
  }
}

TEST(GenericSourceDefaultState, CrossesEachStateAndSkipsOverflows) {
  GenericSourceRecordManifest source = test::level_scalar_source();
  GenericSourceStateIrManifest overflowing, matching, later;
  // Crossing multiplies by -1, and the negated minimum, 2^31, does not fit in 32 bits. Such a
  // state is passed over, and the search goes on to the next.
  overflowing.helicity = std::numeric_limits<std::int32_t>::min();
  matching.helicity = 1;
  matching.chirality = -1;
  matching.spin_state = GenericSourceSpinStateManifest{3};
  // Crosses to the same helicity and chirality as the state before it and differs only in its spin
  // state, so the result shows that the first match wins.
  later = matching;
  later.spin_state = GenericSourceSpinStateManifest{5};
  source.source_ir.states = {overflowing, matching, later};
  source.applied_crossing.helicity_factor = -1;
  source.applied_crossing.spin_state_factor = -1;
  source.source_helicity = -1;
  source.chirality = -1;
  const CrossedSpinState state = generic_source_default_state(source);
  // Helicity 1 times -1 matches the requested -1, and spin state 3 becomes -3. The result holds
  // the crossed values; -5 would mean that the later state had been taken.
  EXPECT_EQ(state.helicity, -1);
  EXPECT_EQ(state.spin_state, GenericSourceSpinStateManifest{-3});
}

}  // namespace
}  // namespace trindle
