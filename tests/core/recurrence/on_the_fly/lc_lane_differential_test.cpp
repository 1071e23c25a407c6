// The leading-colour lane against the recurrence road on the same gluon processes: the all-flow
// union runtime of the colour-ordered gluon plans computes every ordering of a helicity at once;
// the lane's totals and resolved values are the weighted squares of those amplitudes.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/direct_runtime/direct_runtime.hpp"
#include "recurrence/on_the_fly/lc_lane.hpp"
#include "recurrence/on_the_fly/public_selection_query.hpp"
#include "support/gluon_direct_plan.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/parton_kinematics.hpp"
#include "support/query_family_traces.hpp"
#include "support/template_builder.hpp"

namespace trindle::lc_lane_differential_test {

using test::LcFamilyProcess;

// Built on the first call and shared by later ones, so both tests use the same tables. The
// reference stays valid until the program exits.
const test::OnTheFlyTablesFixture& model() {
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

OnTheFlyLane lane_of(const LcFamilyProcess& process) {
  RecurrenceTemplate recurrence_template = validate_recurrence_template_input(
      test::template_input_of(test::colour_ordered_model_template({.resolved_spins = true})));
  // Read before the template is moved into the lane below; the count sets how many zero-valued
  // parameter pairs the lane receives.
  const std::size_t prepared = recurrence_template.view().prepared_parameter_value_count;
  // Aliasing an empty shared_ptr gives a pointer with no owner: nothing is deleted through it, and
  // process must outlive the lane that holds it.
  const std::shared_ptr<const OnTheFlySourceDomainBinding> sources(std::shared_ptr<void>(), process.sources());
  OnTheFlyLane lane = OnTheFlyLane::create(std::move(recurrence_template), process.mapping(), process.seed(),
                                           QueryFamilyExecutorPool{process.catalog(), {}, sources}, 2, 2,
                                           std::vector<std::array<double, 2>>(prepared, {0.0, 0.0}), {}, {});
  // The table builder is set on the finished lane, so it must be in place before the caller
  // prepares any request.
  lane.topology().build_template_tables = model().builder();
  return lane;
}

// The union amplitude index of a query: its helicity as the plans' bit mask (bit k set for spin
// +1 on leg k) and its colour word rotated to start at leg 0, found among the plans' orderings.
struct UnionIndex {
  std::uint32_t mask = 0;
  std::uint32_t ordering = 0;
};

// Spins +1, -1, +1, -1 set bits 0 and 2, so the mask is 5. The colour word is cyclic: {2, 3, 0, 1}
// and {0, 1, 2, 3} are the same trace, and without the rotation to leg 0 the first would not be
// found.
UnionIndex union_index(const LcFamilyProcess& process, const DecodedQuery& query,
                       const std::vector<std::vector<std::uint32_t>>& orderings) {
  UnionIndex index;
  const std::vector<std::int32_t> spins = process.spins(query);
  for (std::size_t k = 0; k < spins.size(); ++k) {
    if (spins[k] > 0) index.mask |= 1u << k;
  }
  const auto word = query.color_components.at(0).source_slots();
  std::vector<std::uint32_t> rotated(word.begin(), word.end());
  std::ranges::rotate(rotated, std::ranges::find(rotated, 0u));
  const auto found = std::ranges::find(orderings, rotated);
  EXPECT_NE(found, orderings.end());
  index.ordering = static_cast<std::uint32_t>(found - orderings.begin());
  return index;
}

// Both sides get the same points, weights and normalization, so a difference must come from the
// amplitudes, the reduction or the indexing. Requests cover each helicity with the first few
// colours given by colors.
void expect_same_as_union(std::uint32_t gluons, std::uint64_t colors) {
  SCOPED_TRACE(testing::Message() << gluons << " gluons");
  const LcFamilyProcess process(model(), model().gluon_seed(gluons));
  const std::uint64_t helicities = process.domain().public_helicity_count;
  std::vector<LcQueryRequest> requests;
  for (std::uint64_t h = 0; h < helicities; ++h) {
    for (std::uint64_t c = 0; c < colors; ++c) {
      // Weights run from 0.5 to 1.0 in steps of 1/8, and adjacent helicities or colours get
      // different ones. For h = 0, colours 0 and 1 get 0.5 and 0.75, so a weight applied to the
      // wrong target changes the result.
      const double weight = 0.5 + static_cast<double>((h + 2 * c) % 5) / 8.0;
      requests.push_back(attach_lc_reduction_targets(
          decode_public_selection_query(process.domain(), process.seed(), h, c), {{h, c, weight}}));
    }
  }
  const test::PartonPoints points = test::parton_points(gluons, 3, 301 + gluons);
  const auto count = static_cast<std::uint32_t>(points.points.size());
  const double normalization = 0.625;

  OnTheFlyLane lane = lane_of(process);
  // The two evaluations below take no requests, so the lane must have been prepared with them
  // first.
  EXPECT_FALSE(lane.prepare_lc(requests, count, nullptr));
  std::vector<double> totals(count);
  lane.execute_lc(points.point_major, count, {}, normalization, totals);
  std::vector<double> resolved(count * helicities * colors);
  lane.evaluate_lc_resolved(points.point_major, count, {}, normalization, helicities, colors, resolved);

  // The recurrence road: one union run per helicity.
  const test::GluonKernelPack pack;
  const OnTheFlySourceDomainBinding domains = test::gluon_union_source_domains(gluons);
  const std::vector<std::vector<std::uint32_t>> orderings = test::gluon_orderings(gluons);
  DirectRecurrencePlan plan = DirectRecurrencePlan::from_parts(test::gluon_union_plan_parts(gluons));
  // The binding is made from the plan while it is still here; the next statement moves both into
  // the runtime.
  DirectExecutorBinding binding = pack.bind(plan);
  DirectRecurrenceRuntime runtime = DirectRecurrenceRuntime::new_union(
      std::move(plan), std::move(binding), 4,
      DirectUnionSourceDispatcher{execute_union_source_fill, const_cast<OnTheFlySourceDomainBinding*>(&domains)});

  std::vector<double> expected_totals(count, 0.0);
  std::vector<double> expected_resolved(resolved.size(), 0.0);
  // Each request does its own union run for its helicity mask, and its colour just selects which
  // ordering is read from the output.
  for (const LcQueryRequest& request : requests) {
    const UnionIndex index = union_index(process, request.query, orderings);
    const DirectRecurrenceOutput out =
        run_union_source_fill(runtime, bind_union_helicity_selector(runtime, index.mask), count, points.point_major);
    const LcReductionTarget& target = request.targets.at(0);
    for (std::uint32_t p = 0; p < count; ++p) {
      const double value = target.weight * normalization * std::norm(test::parton_amplitude(out, index.ordering, p));
      expected_totals[p] += value;
      // Values are laid out by point, then helicity, then colour. With 16 helicities and 6
      // colours, point 1, helicity 2, colour 3 is at (16 + 2) * 6 + 3 = 111.
      expected_resolved[(p * helicities + target.helicity_position) * colors + target.color_position] += value;
    }
  }
  double largest = 0.0;
  for (const double value : expected_resolved) largest = std::max(largest, value);
  // Without this, two all-zero results would agree and the test would pass without comparing
  // anything.
  ASSERT_GT(largest, 0.0);
  for (std::uint32_t p = 0; p < count; ++p) {
    // A purely relative bound works for totals: they add nonnegative squares, so no cancellation
    // magnifies rounding.
    EXPECT_NEAR(totals[p], expected_totals[p], 1e-12 * expected_totals[p]) << p;
  }
  for (std::size_t k = 0; k < resolved.size(); ++k) {
    // Some entries may be zero or mere rounding noise, where a relative bound would shrink to
    // nothing. The floor is 1e-12 of the largest entry, which makes the smallest tolerance 1e-24 *
    // largest.
    EXPECT_NEAR(resolved[k], expected_resolved[k], 1e-12 * std::max(expected_resolved[k], 1e-12 * largest)) << k;
  }
}

// With one gluon fixed, four gluons have 3! = 6 cyclic orderings, so six colours cover them all.
TEST(LcLaneDifferential, FourGluonsEqualTheAllFlowUnion) { expect_same_as_union(4, 6); }

// Five gluons have 4! = 24 cyclic orderings; six colours compare a part of them for each helicity.
TEST(LcLaneDifferential, FiveGluonsEqualTheAllFlowUnion) { expect_same_as_union(5, 6); }

}  // namespace trindle::lc_lane_differential_test
