/*
 * Checks the reduction of one helicity from stored amplitudes: each root is multiplied by its
 * optional factor, the roots of a coherent group are summed, and the sums are squared per colour
 * or contracted between groups. The fixture fills the stage with two points of four fixed
 * amplitudes and holds two metadata sets, one with separate colours and one with a single
 * contracted colour. The tests pick a set and call reduce, which passes on the shared stage,
 * factors and norm. Since the tests edit this shared state in place, the refusal table rebuilds it
 * before each row.
 */
#include "engine/compiled/lane/materialized_helicity_reduction.hpp"

#include <complex>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluation/compiled_level_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using HelicityComplex = std::complex<double>;
constexpr std::uint64_t kReductionPoints = 2;
// A norm other than 1 makes a result that misses it, or applies it twice, differ from the
// expectation.
constexpr double kReductionNorm = 3.0;

// The level's stage with fixed amplitudes per point, over metadata where group 0 enters h0 (colour
// c0), group 1 both helicities (c1 × 0.25), group 2 h1 (c0 × 0.5 and c1 × 0.5).
class MaterializedReductionTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The stage is replaced as a whole, so calling SetUp again does not append to old amplitudes
    // and also drops an edited reducer.
    stage_ = test::level_amplitude_stage();
    for (std::uint64_t p = 0; p < kReductionPoints; ++p) {
      // The scale is 1 for point 0 and 2 for point 1, so mixing up the points changes the result.
      const double s = static_cast<double>(p + 1);
      for (const HelicityComplex a : {HelicityComplex(1.0 * s, 0.5), HelicityComplex(-0.25, 2.0 * s), HelicityComplex(0.75, s),
                                      HelicityComplex(s, -1.5)}) {
        stage_.dense.amplitude_outputs.push_back(a);
      }
    }
    set_masks(*lc_);
    set_masks(*contracted_);
  }

  static void set_masks(ResolvedPhysicsMetadata& m) {
    m.resolved_groups_by_evaluator_id[0].helicity_mask = {true, false};
    m.resolved_groups_by_evaluator_id[0].color_weights = {{0, 1.0}};
    m.resolved_groups_by_evaluator_id[1].helicity_mask = {true, true};
    m.resolved_groups_by_evaluator_id[1].color_weights = {{1, 0.25}};
    m.resolved_groups_by_evaluator_id[2].helicity_mask = {false, true};
    m.resolved_groups_by_evaluator_id[2].color_weights = {{0, 0.5}, {1, 0.5}};
    // The contracted metadata has colour 0 alone, so the weights on colour 1 set above would point
    // outside it and all groups go to colour 0 with weight 1.
    if (m.color_index_by_id.size() == 1) {
      for (auto& [id, group] : m.resolved_groups_by_evaluator_id) group.color_weights = {{0, 1.0}};
    }
  }

  // An entry-free colour contraction over `groups` coherent groups as the stage's reducer.
  void use_empty_contraction(std::uint64_t groups) {
    AmplitudeReducer::ContractionEntries reducer;
    reducer.contraction.coherent_group_count = groups;
    stage_.reducer.value = reducer;
  }

  // Amplitudes lie point by point with four roots each: root 3 of point 1 is entry 7.
  HelicityComplex amp(std::uint64_t p, std::uint64_t r) const { return stage_.dense.amplitude_outputs[p * 4 + r]; }

  ResolvedValues reduce(const ResolvedPhysicsMetadata& m, std::uint64_t helicity, RouteSelection colors = nullptr,
                        std::uint64_t points = kReductionPoints) {
    return reduce_materialized_helicity(stage_, points, m, helicity, factors_, colors, kReductionNorm);
  }

  GenericAmplitudeStage stage_;
  std::shared_ptr<ResolvedPhysicsMetadata> lc_ = test::level_metadata(false);
  std::shared_ptr<ResolvedPhysicsMetadata> contracted_ = test::level_metadata(true);
  // Root 2 has no factor. It is the only root of group 1, which therefore adds nothing unless a
  // test fills the gap.
  std::vector<MaterializedRootFactor> factors_{HelicityComplex(1.0, 0.0), HelicityComplex(0.0, 2.0), std::nullopt,
                                               HelicityComplex(-0.5, 0.0)};
};

TEST_F(MaterializedReductionTest, LeadingColourSumsRoutedRootsOfLiveGroups) {
  // h0: group 0 (roots 0 and 1 with their factors); group 1's only root has no factor.
  const ResolvedValues h0 = reduce(*lc_, 0);
  EXPECT_EQ(h0.helicity_positions, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(h0.color_positions, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_EQ(h0.values.size(), kReductionPoints * 2);
  for (std::uint64_t p = 0; p < kReductionPoints; ++p) {
    // For point 0 the sum is (1 + 0.5i) + (-0.25 + 2i) * 2i = -3. Its squared size is 9, and 3 *
    // 0.5 * 9 gives 13.5 for colour c0.
    const HelicityComplex s = amp(p, 0) * HelicityComplex(1, 0) + amp(p, 1) * HelicityComplex(0, 2);
    EXPECT_TRUE(test::level_close(h0.values[p * 2], kReductionNorm * 0.5 * std::norm(s))) << p;
    // Colour c1 keeps its column with an exact zero, although no root reaches it.
    EXPECT_EQ(h0.values[p * 2 + 1], 0.0) << p;
  }
  // h1: group 2 only, split over both colours; a colour selection keeps c1.
  const CheckedSelection c1 = {"c1"};
  const ResolvedValues h1 = reduce(*lc_, 1, &c1);
  EXPECT_EQ(h1.helicity_positions, (std::vector<std::uint64_t>{1}));
  // The position is the one in the metadata, so selecting c1 alone gives 1 and not 0, while the
  // values shrink to one column.
  EXPECT_EQ(h1.color_positions, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(h1.values.size(), kReductionPoints);
  for (std::uint64_t p = 0; p < kReductionPoints; ++p) {
    // For point 0 the scaled amplitude is -0.5 + 0.75i with squared size 0.8125, and 3 * 0.25 *
    // 0.8125 * 0.5 is 0.3046875. The last 0.5 is the share of c1 in group 2.
    const double v = kReductionNorm * 0.25 * std::norm(amp(p, 3) * HelicityComplex(-0.5, 0)) * 0.5;
    EXPECT_TRUE(test::level_close(h1.values[p], v)) << p;
  }
}

TEST_F(MaterializedReductionTest, ZeroPointsKeepTheShape) {
  // The buffer must hold points times four amplitudes, so zero points need an empty one.
  stage_.dense.amplitude_outputs.clear();
  const ResolvedValues r = reduce(*lc_, 1, nullptr, 0);
  EXPECT_EQ(r, (ResolvedValues{{}, {1}, {0, 1}, 0}));
}

TEST_F(MaterializedReductionTest, ContractedColourContractsLiveGroupSums) {
  const std::vector<GenericContractionEntry> entries = {
      {0, 0, 1.0, 0.0, 1.0}, {0, 1, 0.5, -0.5, 2.0}, {1, 2, 1.0, 0.0, 1.0}, {2, 2, 0.25, 0.0, 1.0}};
  AmplitudeReducer::ContractionEntries reducer;
  reducer.contraction.expanded_entries = entries;
  reducer.contraction.coherent_group_count = 3;
  stage_.reducer.value = reducer;
  // Root 2 gets a factor here so that group 1 has a sum and the entry between groups 0 and 1 is
  // not trivially zero.
  factors_[2] = HelicityComplex(0.0, -1.0);
  const ResolvedValues r = reduce(*contracted_, 0);
  EXPECT_EQ(r.color_positions, (std::vector<std::uint64_t>{0}));
  ASSERT_EQ(r.values.size(), kReductionPoints);
  for (std::uint64_t p = 0; p < kReductionPoints; ++p) {
    // Group 2 is not live at h0: only the entries among groups 0 and 1 count.
    const HelicityComplex s0 = amp(p, 0) + amp(p, 1) * HelicityComplex(0, 2);
    const HelicityComplex s1 = amp(p, 2) * HelicityComplex(0, -1);
    // For point 0, s0 is -3 and s1 is 1 - 0.75i. The diagonal entry gives 3 * 9 = 27, the mixed
    // entry with its multiplicity 2 gives 3 * 2 * -2.625 = -15.75, and the total is 11.25. The
    // group factor 0.5 of the separate colours plays no part here.
    const double v = kReductionNorm * std::real(s0 * std::conj(s0)) +
                     kReductionNorm * 2.0 * std::real(HelicityComplex(0.5, -0.5) * s0 * std::conj(s1));
    EXPECT_TRUE(test::level_close(r.values[p], v)) << p;
  }
}

TEST_F(MaterializedReductionTest, Refusals) {
  // Each edit spoils one thing in the fixture, whose members are public so that the functions can
  // reach them; contracted picks the metadata set for the call.
  struct ReductionRefusal {
    std::string name;
    std::function<void(MaterializedReductionTest&)> edit;
    bool contracted = false;
    test::Outcome expected;
  };
  // The two contraction rows differ on purpose: 3 groups are the right count over the wrong
  // colours, 4 are the wrong count over the right ones.
  const std::vector<ReductionRefusal> table = {
      {"factor table length", [](MaterializedReductionTest& t) { t.factors_.pop_back(); }, false,
       test::integrity("helicity recurrence route table has 3 roots, expected 4")},
      {"output buffer", [](MaterializedReductionTest& t) { t.stage_.dense.amplitude_outputs.pop_back(); }, false,
       test::invalid_argument("generic amplitude output buffer has length 7, expected 8")},
      {"no group metadata", [](MaterializedReductionTest& t) { t.stage_.grouped = false; }, false,
       test::invalid_argument("materialized helicity reduction requires coherent amplitude-group metadata")},
      {"missing group", [](MaterializedReductionTest& t) { t.lc_->resolved_groups_by_evaluator_id.erase(1); }, false,
       test::invalid_argument("resolved metadata is missing coherent group 1")},
      {"contraction over LC colours",
       [](MaterializedReductionTest& t) { t.use_empty_contraction(3); },
       false, test::invalid_argument("resolved NLC/full evaluation requires one contracted color component")},
      {"contraction group count",
       [](MaterializedReductionTest& t) { t.use_empty_contraction(4); },
       true, test::invalid_argument("colour contraction group count does not match coherent groups")},
  };
  for (const ReductionRefusal& c : table) {
    lc_ = test::level_metadata(false);
    contracted_ = test::level_metadata(true);
    // SetUp writes the masks into the metadata, so it has to follow the two new sets above.
    SetUp();
    // SetUp does not touch the factors, and the first row has shortened them.
    factors_ = {HelicityComplex(1.0, 0.0), HelicityComplex(0.0, 2.0), std::nullopt, HelicityComplex(-0.5, 0.0)};
    stage_.grouped = true;
    c.edit(*this);
    EXPECT_EQ(test::outcome_of([&] { reduce(c.contracted ? *contracted_ : *lc_, 0); }), c.expected) << c.name;
  }
  // The stage still carries the contraction of the last row, which would be refused over these
  // colours. The selector failure shows that the helicity index is checked earlier.
  EXPECT_EQ(test::outcome_of([&] { reduce(*lc_, 2); }), test::failure(ErrorKind::Selector, "runtime helicity index 2 is out of range"));
  const CheckedSelection unknown = {"c9"};
  // Only the kind of the failure is compared, so the wording for an unknown colour stays free.
  EXPECT_EQ(test::outcome_of([&] { reduce(*lc_, 0, &unknown); }).kind, std::string(error_kind_name(ErrorKind::Selector)));
}

}  // namespace
}  // namespace trindle
