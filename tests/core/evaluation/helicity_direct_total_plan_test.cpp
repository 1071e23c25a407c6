// Applying a materialized helicity's direct-total plan to a tile of amplitude planes.
#include "engine/compiled/lane/helicity_direct_total_plan.hpp"

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/compiled/lane/compiled_route.hpp"
#include "evaluation/compiled_level_fixture.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

// Three planes of two active points (pitch 8) with distinct values.
class HelicityPlanApplyTest : public ::testing::Test {
 protected:
  // Distance between the starts of two planes. It is larger than the number of active points, so
  // code that steps by kActive instead of the pitch reads the wrong values.
  static constexpr std::uint32_t kPitch = 8;
  static constexpr std::uint32_t kActive = 2;

  void SetUp() override {
    real_.resize(kPitch * 3);
    imag_.resize(kPitch * 3);
    for (std::uint64_t j = 0; j < 3; ++j) {
      for (std::uint64_t k = 0; k < kActive; ++k) {
        // Each active slot gets its own complex value; plane 2 at point 1, for instance, is 0.9 +
        // 0.3i. A mixed-up plane or point therefore changes the result.
        real_.data()[j * kPitch + k] = 0.5 + 0.3 * static_cast<double>(j) - 0.2 * static_cast<double>(k);
        imag_.data()[j * kPitch + k] = -0.4 + 0.25 * static_cast<double>(j * k) + 0.1 * static_cast<double>(j);
      }
    }
  }
  std::complex<double> a(std::uint64_t j, std::uint64_t k) const { return {real_.data()[j * kPitch + k], imag_.data()[j * kPitch + k]}; }
  std::vector<double> apply(const MaterializedHelicityDirectTotalPlan& plan, double normalization = 1.0) {
    std::vector<double> totals(kActive, 10.0);  // the plan adds into what is there
    apply_helicity_direct_total_plan(plan, DirectAmplitudePlanes::create(real_.span(), imag_.span(), kPitch, kActive), normalization,
                                     scratch_, totals);
    return totals;
  }

  test::AlignedDoubles real_, imag_;
  // Work buffer handed to each application and kept between them, so plans applied one after
  // another in a test also run on a buffer that was used before.
  std::vector<std::complex<double>> scratch_;
};

// Group 0: unit plane 2; group 1: 2i × plane 0 + (0.5 - i) × plane 1.
MaterializedHelicityDirectTotalPlan two_group_plan() {
  MaterializedHelicityDirectTotalPlan plan;
  plan.terms = {{1.0, 0.0, 2}, {0.0, 2.0, 0}, {0.5, -1.0, 1}};
  // Group 0 owns term 0 and group 1 owns terms 1 and 2, as half-open ranges; the last number is
  // the group's weight. Group 0 is flagged as unit, and its term 0 states the same thing as a
  // factor 1 + 0i on plane 2.
  plan.term_groups = {{true, 2, 0, 1, 1.5}, {false, 0, 1, 3, 0.75}};
  return plan;
}

TEST_F(HelicityPlanApplyTest, LeadingColourSumsWeightedSquaredGroupsOverSelectedPositions) {
  MaterializedHelicityDirectTotalPlan plan = two_group_plan();
  // The ranges index the destinations: the first colour takes destinations 0 and 1, the second
  // takes destination 2. A destination names a group and its weight, so group 1 contributes to
  // both colours.
  plan.color_ranges = {{0, 2}, {2, 3}};
  plan.destinations = {{0, 0.25}, {1, 2.0}, {1, -0.5}};
  const std::vector<double> totals = apply(plan, 3.0);
  for (std::uint64_t k = 0; k < kActive; ++k) {
    const std::complex<double> g0 = a(2, k);
    const std::complex<double> g1 = std::complex<double>(0.0, 2.0) * a(0, k) + std::complex<double>(0.5, -1.0) * a(1, k);
    // Each part is the squared group sum times group weight, normalization 3.0 and destination
    // weight. Group 1 enters with 2.0 and -0.5, so weights may be negative and partly cancel.
    const double expected = std::norm(g0) * 1.5 * 3.0 * 0.25 + std::norm(g1) * 0.75 * 3.0 * 2.0 + std::norm(g1) * 0.75 * 3.0 * -0.5;
    EXPECT_NEAR(totals[k], 10.0 + expected, 1e-12) << k;
  }
}

TEST_F(HelicityPlanApplyTest, ContractedSumsTermsOfGroupProducts) {
  MaterializedHelicityDirectTotalPlan plan = two_group_plan();
  plan.contracted = true;
  // A term holds the left group, the right group, a complex coefficient and a factor. The second
  // group is conjugated, and the group weights 1.5 and 0.75 do not enter in this mode.
  plan.contraction_terms = {{0, 1, 0.3, -0.7, 2.0}, {1, 1, 1.0, 0.0, 0.5}};
  const std::vector<double> totals = apply(plan, 1.5);
  for (std::uint64_t k = 0; k < kActive; ++k) {
    const std::complex<double> g0 = a(2, k);
    const std::complex<double> g1 = std::complex<double>(0.0, 2.0) * a(0, k) + std::complex<double>(0.5, -1.0) * a(1, k);
    const double expected = 1.5 * 2.0 * (std::complex<double>(0.3, -0.7) * g0 * std::conj(g1)).real() +
                            1.5 * 0.5 * (g1 * std::conj(g1)).real();
    EXPECT_NEAR(totals[k], 10.0 + expected, 1e-12) << k;
  }
}

TEST_F(HelicityPlanApplyTest, PlanWithoutTermGroupsAddsNothing) {
  MaterializedHelicityDirectTotalPlan leading;
  // A colour with an empty destination range is valid and contributes nothing.
  leading.color_ranges = {{0, 0}};
  EXPECT_EQ(apply(leading), std::vector<double>(kActive, 10.0));
  MaterializedHelicityDirectTotalPlan contracted;
  contracted.contracted = true;
  EXPECT_EQ(apply(contracted), std::vector<double>(kActive, 10.0));
}

// A unit term on a non-finite plane value sums as the product by 1 + 0i: the NaN that the zero
// imaginary factor produces stays in the sum.
TEST_F(HelicityPlanApplyTest, UnitTermOnNonFiniteValueMatchesProductByOne) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::complex<double> value : {std::complex<double>(inf, 0.5), std::complex<double>(0.5, -inf), std::complex<double>(nan, 1.0)}) {
    // Just point 0 of plane 2 is overwritten, which is why only entry 0 of the results is looked
    // at.
    real_.data()[2 * kPitch] = value.real();
    imag_.data()[2 * kPitch] = value.imag();
    MaterializedHelicityDirectTotalPlan unit = two_group_plan();
    unit.contracted = true;
    unit.contraction_terms = {{0, 0, 1.0, 0.0, 1.0}};
    MaterializedHelicityDirectTotalPlan general = unit;
    // Group 0 now goes through its term 0. For inf + 0.5i the product with 1 + 0i has the
    // imaginary part inf * 0 + 0.5 * 1, which is NaN, and the unit path must not lose it.
    general.term_groups[0].unit = false;  // the same term, multiplied out
    const double by_unit = apply(unit)[0];
    const double by_product = apply(general)[0];
    // NaN is unequal to itself, so two NaN results need their own test to count as a match.
    EXPECT_TRUE(by_unit == by_product || (std::isnan(by_unit) && std::isnan(by_product))) << value;
    // The same pair in leading-colour mode, with one colour that takes group 0 at weight 1.
    // Squaring the plane value directly would give infinity for the first two values, not NaN.
    unit.contracted = general.contracted = false;
    unit.color_ranges = general.color_ranges = {{0, 1}};
    unit.destinations = general.destinations = {{0, 1.0}};
    EXPECT_TRUE(std::isnan(apply(unit)[0])) << value;
    EXPECT_TRUE(std::isnan(apply(general)[0])) << value;
  }
}

TEST_F(HelicityPlanApplyTest, OutOfRangePlanIndicesAreInvariantBreaches) {
  MaterializedHelicityDirectTotalPlan bad_plane = two_group_plan();
  // The planes are 0 to 2, so 3 is the first index out of range. This plan has no colour ranges
  // and is still refused, so the term planes are checked whether or not a colour uses the group.
  bad_plane.terms[1].plane = 3;
  MaterializedHelicityDirectTotalPlan bad_destination = two_group_plan();
  bad_destination.color_ranges = {{0, 1}};
  // The plan has two groups, so destination 2 is one past the last.
  bad_destination.destinations = {{2, 1.0}};
  EXPECT_EQ(test::outcome_of([&] { apply(bad_plane); }),
            test::failure(ErrorKind::Internal, "direct-total plan term plane: internal invariant violated"));
  EXPECT_EQ(test::outcome_of([&] { apply(bad_destination); }),
            test::failure(ErrorKind::Internal, "direct-total plan destination: internal invariant violated"));
}

}  // namespace
}  // namespace trindle
