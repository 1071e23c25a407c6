// Attaching reduction targets to an LC query: the list is refused when empty, when a key repeats,
// when the running weight sum leaves the finite numbers or when the weights cancel exactly, and is
// otherwise kept as given.
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "recurrence/color/lc_color.hpp"
#include "recurrence/on_the_fly/decoded_query.hpp"
#include "recurrence/on_the_fly/lc_reduction_targets.hpp"
#include "support/outcome.hpp"
#include "support/process_seed_fixture.hpp"

namespace trindle::lc_reduction_targets_test {

using Targets = std::vector<LcReductionTarget>;

// The digests are filled last, in this order: structural_selector_digest is computed from the
// finished colour components, and decoded_query_digest is handed the query with that structural
// digest already in it. A field edited after this would leave semantic_digest describing other
// contents.
DecodedQuery sample_query() {
  DecodedQuery query;
  query.seed_semantic_digest = test::filled_digest(0x11);
  query.external_permutation = {1, 0};
  query.closure_anchor = 1;
  query.source_states = {{0, 0, -1}, {1, 1, 1}};
  query.color_components = {LCColorComponent({0, 1}, LCColorComponentKind::Trace)};
  query.structural_selector_digest = structural_selector_digest(query.color_components);
  query.semantic_digest = decoded_query_digest(query);
  return query;
}

// Some lists break two rules at once, and the expected message then fixes which check comes first.
// The key {3, 3} with weights 1 and -1 both repeats and cancels, and it has to be reported as a
// repeat.
TEST(LcReductionTargets, RefuseEmptyRepeatedNonFiniteAndCancellingListsInThatOrder) {
  struct Case {
    std::string name;
    Targets targets;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string none = "on-the-fly LC query has no selected reduction target";
  const std::string repeated = "on-the-fly LC query repeats a resolved reduction target";
  const std::string not_finite = "on-the-fly LC reduction coefficient sum is not finite";
  const std::string zero = "on-the-fly LC query has zero total reduction weight";
  // In each target the first two numbers are the key and the third is the weight. The weights 0.5,
  // 0.25 and -0.75 are exact in binary, so their sum is exactly 0. Each 1e308 is finite, but 2e308
  // lies above the largest double, about 1.8e308, so the sum becomes infinite.
  const std::vector<Case> cases = {
      {"no target", {}, none},
      {"a key twice with different weights", {{0, 1, 1.0}, {2, 0, 0.5}, {0, 1, 2.0}}, repeated},
      {"a repeated key whose weights cancel", {{3, 3, 1.0}, {3, 3, -1.0}}, repeated},
      {"weights 1 and -1", {{0, 0, 1.0}, {0, 1, -1.0}}, zero},
      {"weights cancelling over three targets", {{0, 0, 0.5}, {0, 1, 0.25}, {1, 0, -0.75}}, zero},
      {"weights 1e308 and 1e308", {{0, 0, 1e308}, {0, 1, 1e308}}, not_finite},
      {"a NaN weight", {{0, 0, 1.0}, {1, 1, nan}}, not_finite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::outcome_of([&] { attach_lc_reduction_targets(sample_query(), c.targets); }),
              test::invalid_argument(c.message));
  }
}

TEST(LcReductionTargets, KeepTheQueryAndTheTargetsInTheGivenOrder) {
  // In the second list the running sum goes 1, 0, 1e-300, which is not zero. Summed with 1e-300
  // first it would be absorbed into 1 and the total would cancel to 0, so the given order matters
  // here. The third list totals -1 and has unsorted keys: neither a negative total nor the order
  // of keys is a reason to refuse.
  const std::vector<Targets> lists = {
      {{2, 0, 1.0}},
      // Keys that share a position are still distinct; a total just off zero is accepted.
      {{1, 0, 1.0}, {0, 1, -1.0}, {0, 0, 1e-300}},
      {{5, 2, 0.5}, {0, 7, 0.5}, {3, 3, -2.0}},
  };
  for (const Targets& targets : lists) {
    Targets given = targets;
    // The spare room makes the capacity check below meaningful: moving a vector normally keeps its
    // capacity, so the request has to trim the list to its size. The loop's own list stays
    // untouched for the comparison.
    given.reserve(16);
    const LcQueryRequest request = attach_lc_reduction_targets(sample_query(), std::move(given));
    EXPECT_EQ(request.query, sample_query());
    EXPECT_EQ(request.targets, targets);
    EXPECT_EQ(request.targets.capacity(), targets.size());
  }
}

}  // namespace trindle::lc_reduction_targets_test
