/*
 * Checks how a stage's amplitude buffer is reduced to one real total per point. The diagonal
 * reducer adds weighted squared magnitudes of roots or groups, with weights that depend on whether
 * sectors are selected; the contraction reducer sums roots into groups and combines these through
 * entries or Walsh terms. Small stages are compared with totals worked out by hand. The last part
 * reduces the same block through its Walsh factorization and as expanded entries, and expects
 * equal totals up to rounding.
 */
#include "evaluator/amplitude/generic_reduction.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "amplitude/amplitude_fixtures.hpp"
#include "evaluator/amplitude/walsh_factorization.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::amplitude_group;
using test::invalid_argument;
using test::outcome_of;

// A contracted stage over `groups` with its amplitude buffer.
GenericAmplitudeStage contracted_stage(std::vector<CoherentAmplitudeGroup> groups, GenericColorContraction contraction,
                                       std::uint64_t output_count, std::vector<EvaluatorComplex> amplitudes) {
  GenericAmplitudeStage stage;
  stage.grouped = true;
  stage.coherent_groups = std::move(groups);
  stage.reducer.value = AmplitudeReducer::ContractionEntries{std::move(contraction)};
  stage.output_count = output_count;
  stage.dense.amplitude_outputs = std::move(amplitudes);
  return stage;
}

std::vector<double> reduced_totals(GenericAmplitudeStage& stage, std::uint64_t points,
                                   const std::optional<SectorIdSet>& selection = std::nullopt) {
  // The output starts at -1.0, so an expected total of 0.0 proves that the reducer wrote it and
  // did not just leave the buffer alone.
  std::vector<double> out(points, -1.0);
  reduce_generic_amplitude_output(stage, points, out, selection);
  return out;
}

// Two roots per point: |A0|^2 and |A1|^2 are 1 and 4 (point 0), 9 and 16 (point 1).
GenericAmplitudeStage diagonal_stage() {
  GenericAmplitudeStage stage;
  stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};
  // The weights are distinct powers of ten, so a total shows which roots were counted and from
  // which of the two weight lists.
  stage.raw_sum_weights = {1.0, 10.0};
  stage.all_sector_raw_sum_weights = {100.0, 1000.0};
  stage.color_sector_ids = {5, 7};
  stage.output_count = 2;
  stage.dense.amplitude_outputs = {{1.0, 0.0}, {0.0, 2.0}, {0.0, -3.0}, {4.0, 0.0}};
  return stage;
}

TEST(GenericReduction, DiagonalWeightsFollowTheSelection) {
  GenericAmplitudeStage stage = diagonal_stage();
  EXPECT_EQ(reduced_totals(stage, 2), (std::vector<double>{100.0 + 4000.0, 900.0 + 16000.0}));
  // Selecting every sector is not the same as passing no selection: the first uses raw_sum_weights
  // and gives 1 * 1 + 4 * 10 = 41, the second uses the all-sector weights and gives 4100.
  EXPECT_EQ(reduced_totals(stage, 2, SectorIdSet{5, 7}), (std::vector<double>{1.0 + 40.0, 9.0 + 160.0}));
  EXPECT_EQ(reduced_totals(stage, 2, SectorIdSet{7}), (std::vector<double>{40.0, 160.0}));
  EXPECT_EQ(reduced_totals(stage, 2, SectorIdSet{6}), (std::vector<double>{0.0, 0.0}));
  stage.color_sector_ids.pop_back();  // a root beyond the sector list is skipped
  EXPECT_EQ(reduced_totals(stage, 2, SectorIdSet{5, 7}), (std::vector<double>{1.0, 9.0}));
}

TEST(GenericReduction, GroupedDiagonalAddsEachGroupOnce) {
  GenericAmplitudeStage stage;
  stage.reducer.value = AmplitudeReducer::LeadingColorDiagonal{};
  stage.grouped = true;
  // Group 0 belongs to both selected sectors but counts once, and its roots are summed before
  // squaring: 3 squared is 9, whereas separate squares would give 2 + 5 = 7. Group 1 lists no
  // sector, so any selection leaves it out. Group 2 has no roots and adds nothing despite its
  // weight.
  stage.coherent_groups = {amplitude_group(0, {0, 1}, {5, 7}, 2.0), amplitude_group(1, {2}, {}, 3.0), amplitude_group(2, {}, {5}, 9.0)};
  stage.coherent_groups[0].all_sector_raw_sum_weight = 20.0;
  stage.coherent_groups[1].all_sector_raw_sum_weight = 30.0;
  stage.output_count = 3;
  stage.dense.amplitude_outputs = {{1.0, 1.0}, {2.0, -1.0}, {0.0, 2.0}};  // group 0 sums to 3 + 0i
  EXPECT_EQ(reduced_totals(stage, 1), (std::vector<double>{9.0 * 20.0 + 4.0 * 30.0}));
  EXPECT_EQ(reduced_totals(stage, 1, SectorIdSet{5, 7}), (std::vector<double>{9.0 * 2.0}));
}

TEST(GenericReduction, ExpandedContraction) {
  // Groups {0, 1} and {2}; entries (0,0) weight 1 and (0,1) weight 0.5 + 0.5i, symmetry 2.
  GenericColorContraction c;
  c.coherent_group_count = 2;
  c.expanded_entries = {{0, 0, 1.0, 0.0, 1.0}, {0, 1, 0.5, 0.5, 2.0}};
  GenericAmplitudeStage stage = contracted_stage({amplitude_group(0, {0, 1}), amplitude_group(1, {2})}, std::move(c), 3,
                                                 {{1.0, 0.0}, {0.0, 1.0}, {2.0, 0.0}});
  // G0 = 1 + i, G1 = 2: |G0|^2 + 2 Re((0.5 + 0.5i)(1 + i)(2)) = 2 + 2 · 0 = 2.
  EXPECT_EQ(reduced_totals(stage, 1), (std::vector<double>{2.0}));
}

TEST(GenericReduction, KleinFourCosetOfEqualAmplitudesGathersOneRow) {
  const std::complex<double> a(1.5, -0.5);
  GenericWalshFactorization walsh;
  walsh.kind = GenericWalshKind::KleinFour;
  walsh.order = 4;
  walsh.coset_count = 1;
  walsh.cosets = {0, 1, 2, 3};
  walsh.terms = {{0, 0, {1.0, 0.0}, 1.0}};
  // The block has no entries, so the total can come only from the Walsh term.
  GenericColorContraction c = build_repeated_block_contraction(test::single_root_groups(4), 4, {0, 1, 2, 3}, {}, 1, walsh);
  GenericAmplitudeStage stage = contracted_stage(test::single_root_groups(4), std::move(c), 4, {a, a, a, a});
  EXPECT_EQ(reduced_totals(stage, 1), (std::vector<double>{std::norm(2.0 * a)}));
  // The reducer leaves the transformed groups in the contraction's scratch, read back here after
  // the call. Four equal amplitudes sum to 4a, halved to 2a in row 0, and cancel in the other
  // three rows. With a = 1.5 - 0.5i the total is 4 * 2.5 = 10, and these values are exact in
  // binary, so plain equality works.
  const auto& scratch = std::get<AmplitudeReducer::ContractionEntries>(stage.reducer.value).contraction.scratch;
  EXPECT_EQ(scratch, (std::vector<std::complex<double>>{2.0 * a, 0.0, 0.0, 0.0}));
}

TEST(GenericReduction, RefusalsAndEmptyBatches) {
  GenericAmplitudeStage stage = diagonal_stage();
  std::vector<double> none;
  // Zero points expect an empty buffer, so the 4 amplitudes still held are refused; once they are
  // cleared, the same call succeeds and writes nothing.
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(stage, 0, none, std::nullopt); }),
            invalid_argument("generic amplitude output buffer has length 4, expected 0"));
  stage.dense.amplitude_outputs.clear();
  reduce_generic_amplitude_output(stage, 0, none, std::nullopt);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(outcome_of([&] { reduced_totals(stage, 1); }),
            invalid_argument("generic amplitude output buffer has length 0, expected 2"));
  // The expected length is points times output_count, and 2 * UINT64_MAX does not fit in 64 bits.
  // It must be refused as an overflow, not wrapped and reported as a length mismatch.
  stage.output_count = UINT64_MAX;
  EXPECT_EQ(outcome_of([&] { reduced_totals(stage, 2); }), invalid_argument("generic amplitude output dimensions overflow"));
  stage = diagonal_stage();
  std::vector<double> three(3, 1.0);
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(stage, 2, three, std::nullopt); }),
            invalid_argument("generic reduction output has length 3, expected 2"));

  GenericColorContraction c;
  c.coherent_group_count = 2;
  GenericAmplitudeStage contracted = contracted_stage(test::single_root_groups(2), std::move(c), 2, {{1.0, 0.0}, {1.0, 0.0}});
  std::vector<double> out = {7.0};
  // An empty selection still counts as a selection, so it is refused for a contraction. The output
  // has already been cleared by then, so the caller's 7.0 becomes 0.0 even though the call fails.
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(contracted, 1, out, SectorIdSet{}); }),
            invalid_argument("LC color-sector runtime selection is only supported for leading-colour diagonal artifacts"));
  EXPECT_EQ(out, (std::vector<double>{0.0}));
  contracted.coherent_groups.pop_back();
  contracted.output_count = 2;
  EXPECT_EQ(outcome_of([&] { reduced_totals(contracted, 1); }),
            invalid_argument("colour contraction group count does not match coherent groups"));

  // A symmetric-group stage has no entries to walk here, once the selection and the group count
  // are checked.
  GenericAmplitudeStage fft;
  fft.reducer.value = AmplitudeReducer::SymmetricGroupFft{};
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(fft, 0, none, std::nullopt); }),
            test::compatibility("compiled symmetric-group FFT diagnostic contraction has no dense logical-entry view"));
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(fft, 0, none, SectorIdSet{}); }),
            invalid_argument("LC color-sector runtime selection is only supported for leading-colour diagonal artifacts"));
  fft.coherent_groups = test::single_root_groups(1);
  EXPECT_EQ(outcome_of([&] { reduce_generic_amplitude_output(fft, 0, none, std::nullopt); }),
            invalid_argument("colour contraction group count does not match coherent groups"));
  // The buffer still holds 2 * 2 = 4 amplitudes, so the length check passes; the fault is the
  // third weight beside 2 outputs. Just the kind is compared, not the text.
  GenericAmplitudeStage broken = diagonal_stage();
  broken.raw_sum_weights.push_back(1.0);
  broken.all_sector_raw_sum_weights.push_back(1.0);
  EXPECT_EQ(outcome_of([&] { reduced_totals(broken, 2); }).kind, "Internal");
}

// ---------------------------------------------------------------------------------------------
// A factorized block reduced through its Walsh terms and as the expanded matrix it stands for.

double reduction_fixture_value(std::uint64_t i) {  // deterministic, irregular values in (-1, 1)
  return std::sin(0.7 * static_cast<double>(i) + 0.3) * std::cos(1.3 * static_cast<double>(i * i % 17));
}

// Entries of a block whose coset pair (c1, c2) has M[a_k][b_i] = r(c1, c2, k xor i).
std::vector<GenericContractionEntry> invariant_block_entries(std::uint64_t order, std::uint64_t cosets) {
  const auto r = [&](std::uint64_t c1, std::uint64_t c2, std::uint64_t x) {
    // A third of the sums c1 + c2 + x give zero, which makes the block sparse. The fixture index
    // is different for each triple (c1, c2, x), so unequal matrix elements do not share a seed.
    return (c1 + c2 + x) % 3 == 0 ? 0.0 : reduction_fixture_value(((c1 * cosets + c2) * order + x) * 5 + 1);
  };
  std::vector<GenericContractionEntry> entries;
  const std::uint64_t groups = order * cosets;
  for (std::uint64_t u = 0; u < groups; ++u) {
    // Only the upper triangle is listed, so an off-diagonal entry carries symmetry 2 to stand for
    // its mirror image. With order 4, u = 1 and v = 6 are places 1 and 2 of cosets 0 and 1, so x =
    // 1 xor 2 = 3; v = 7 gives x = 2, and since 0 + 1 + 2 divides by 3 that entry is left out.
    for (std::uint64_t v = u; v < groups; ++v) {
      const std::uint64_t cu = u / order, cv = v / order;
      const double value = r(std::min(cu, cv), std::max(cu, cv), (u % order) ^ (v % order));
      if (value != 0.0) entries.push_back({u, v, value, 0.0, u == v ? 1.0 : 2.0});
    }
  }
  return entries;
}

void expect_walsh_matches_dense(const GenericFactorizedColorContractionBlockManifest& declared, std::uint64_t order,
                                std::uint64_t cosets, std::uint64_t components) {
  const std::uint64_t local = order * cosets, groups = local * components, points = 5;
  std::vector<std::uint64_t> group_ids(groups);
  // Multiplying by 7 is one-to-one as long as 7 does not divide the group count; the callers use 4
  // * 3 * 2 = 24 and 8 * 2 * 3 = 48. The scrambled ids make sure that the reduction follows
  // group_ids and does not assume consecutive groups.
  for (std::uint64_t i = 0; i < groups; ++i) group_ids[i] = (i * 7 + 3) % groups;  // any bijection
  const std::vector<GenericContractionEntry> entries = invariant_block_entries(order, cosets);
  std::vector<EvaluatorComplex> amplitudes;
  for (std::uint64_t i = 0; i < points * groups; ++i) {
    amplitudes.emplace_back(reduction_fixture_value(2 * i), reduction_fixture_value(2 * i + 1));
  }
  const auto groups_list = test::single_root_groups(groups);

  GenericColorContraction factorized = build_repeated_block_contraction(
      groups_list, groups, group_ids, entries, components, factorize_walsh_color_block(declared, local, entries));
  GenericColorContraction expanded;
  expanded.coherent_group_count = groups;
  // The walk over the factorized block must finish before that block is moved into its stage
  // below. It yields each block entry once per component, hence the expected size.
  GenericColorContractionEntries walk = GenericColorContractionEntries::over(factorized);
  while (const auto e = walk.next()) expanded.expanded_entries.push_back(*e);
  ASSERT_EQ(expanded.expanded_entries.size(), entries.size() * components);

  GenericAmplitudeStage through_walsh = contracted_stage(groups_list, std::move(factorized), groups, amplitudes);
  GenericAmplitudeStage dense = contracted_stage(groups_list, std::move(expanded), groups, amplitudes);
  const std::vector<double> a = reduced_totals(through_walsh, points), b = reduced_totals(dense, points);
  for (std::uint64_t p = 0; p < points; ++p) {
    SCOPED_TRACE(p);
    // The tolerance below is relative to the dense total, so a zero there would demand exact
    // equality and could also hide a reduction that sums nothing.
    EXPECT_NE(b[p], 0.0);
    EXPECT_NEAR(a[p], b[p], 1e-12 * std::abs(b[p]));
  }
}

TEST(GenericReduction, KleinFourFactorizationMatchesTheDenseMatrix) {
  expect_walsh_matches_dense(KleinFourWalshColorBlockManifest{{{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}}}, 4, 3, 2);
}

TEST(GenericReduction, ElementaryAbelianFactorizationMatchesTheDenseMatrix) {
  std::vector<std::uint64_t> first(8), second(8);
  for (std::uint64_t i = 0; i < 8; ++i) first[i] = i, second[i] = 8 + i;
  // The declared 3 goes with 2^3 = 8 slots per coset, and the two cosets list slots 0 to 7 and 8
  // to 15, which together fill the 16 local slots.
  expect_walsh_matches_dense(ElementaryAbelianWalshColorBlockManifest{3, {first, second}}, 8, 2, 3);
}

}  // namespace
}  // namespace trindle
