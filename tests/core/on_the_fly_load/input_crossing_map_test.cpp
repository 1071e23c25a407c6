/*
 * Checks that validate_input_crossing passes an absent map through, returns a complete map sorted
 * by its first field, and refuses maps of the wrong length, with a repeated target or with an
 * out-of-range source.
 */
#include "engine/on_the_fly/load/input_crossing_map.hpp"

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

TEST(InputCrossingMap, BecomesASortedCompleteTargetLookup) {
  using Entries = std::vector<InputCrossingEntry>;
  EXPECT_EQ(validate_input_crossing(3, std::nullopt), std::nullopt);
  // Entries given with targets 2, 0, 1 come back as 0, 1, 2, each still paired with its own source
  // and third value.
  EXPECT_EQ(validate_input_crossing(3, Entries{{2, 0, 1.0}, {0, 1, -1.0}, {1, 2, 1.0}}),
            (Entries{{0, 1, -1.0}, {1, 2, 1.0}, {2, 0, 1.0}}));
  const struct {
    const char* name;
    Entries entries;
    test::Outcome expected;
  } cases[] = {
      {"too few", {{0, 0, 1.0}, {1, 1, 1.0}}, test::invalid_argument("input crossing map has 2 entries, expected 3")},
      {"a repeated target", {{0, 0, 1.0}, {2, 1, 1.0}, {2, 2, 1.0}},
       test::invalid_argument("input crossing map is not a complete in-range target lookup")},
      {"a source beyond the legs", {{0, 0, 1.0}, {1, 3, 1.0}, {2, 2, 1.0}},
       test::invalid_argument("input crossing map is not a complete in-range target lookup")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::outcome_of([&] { validate_input_crossing(3, c.entries); }), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace trindle
