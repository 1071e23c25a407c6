// A transition's output factor by its output-factor source, and the order and factor in which its
// parents are bound to its inputs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "recurrence/exact/exact_rational.hpp"
#include "recurrence/on_the_fly/transition_factors.hpp"
#include "support/outcome.hpp"

namespace trindle::transition_factors_test {

// The imaginary part defaults to zero, so one argument builds a real value and complex({}, x) a
// purely imaginary one.
ExactComplexRational complex(ExactRational real, ExactRational imag = {}) { return {real, imag}; }

// Source 0 ignores the coupling and yields one; source 1 takes the real part and source 2 the
// imaginary part, handed back as a real number, so (3/2)i under source 2 gives 3/2. A selected
// part that is zero is refused instead of becoming a zero factor. The coupling match is checked
// first, so the mismatched row with source 3 reports the mismatch.
TEST(TransitionFactorOutput, SelectsTheBindingCouplingPartNamedByItsSource) {
  struct Case {
    std::string name;
    bool matches;
    std::uint8_t source;
    ExactComplexRational coupling;
    test::Outcome expected;
    ExactComplexRational factor;
  };
  const ExactComplexRational imaginary = complex({}, ExactRational(3, 2));
  const ExactComplexRational real = complex(ExactRational(-1, 3));
  const test::Outcome zero_part =
      test::invalid_argument("on-the-fly transition selects a zero binding-coupling component");
  const std::vector<Case> cases = {
      {"source 0", true, 0, imaginary, test::ok(), ExactComplexRational::one()},
      {"source 0, zero coupling", true, 0, {}, test::ok(), ExactComplexRational::one()},
      {"source 1, imaginary coupling", true, 1, imaginary, zero_part, {}},
      {"source 2, imaginary coupling", true, 2, imaginary, test::ok(), complex(ExactRational(3, 2))},
      {"source 1, real coupling", true, 1, real, test::ok(), real},
      {"source 2, real coupling", true, 2, real, zero_part, {}},
      {"source 3", true, 3, real, test::invalid_argument("unsupported output-factor source 3"), {}},
      {"mismatched, before its source", false, 3, real,
       test::invalid_argument(
           "on-the-fly recurrence: transition binding coupling does not match its quantum-flow coupling witness"),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared afresh for each case: when the call throws, the assignment does not run and the
    // default value is compared with the empty expected factor.
    ExactComplexRational factor;
    EXPECT_EQ(test::outcome_of([&] { factor = resolve_transition_output_factor(c.matches, c.source, c.coupling); }),
              c.expected);
    EXPECT_EQ(factor, c.factor);
  }
}

TEST(TransitionFactorParents, BindInAscendingOrderPayingTheExchangeFactorOnlyAgainstThePortOrder) {
  using Order = std::array<std::uint32_t, 2>;
  const ExactComplexRational minus_one = complex(ExactRational(-1, 1));
  const ExactComplexRational one = ExactComplexRational::one();
  struct Case {
    std::string name;
    // Entry i picks which of a and b feeds input i, so {1, 0} with parents 7 and 4 gives the port
    // order 4, 7.
    Order input_order;
    // With a factor, the parents are sorted and the factor is charged if sorting moved them; 5, 5
    // stays put and costs one. Without a factor the port order stands, even when descending.
    std::optional<ExactComplexRational> exchange;
    std::uint32_t a;
    std::uint32_t b;
    CanonicalParentOrder expected;
  };
  const std::vector<Case> cases = {
      {"exchanged ports already ascending", {1, 0}, minus_one, 7, 4, {4, 7, one}},
      {"kept ports descending", {0, 1}, minus_one, 7, 4, {4, 7, minus_one}},
      {"kept ports ascending", {0, 1}, minus_one, 4, 7, {4, 7, one}},
      {"no factor, kept ports", {0, 1}, std::nullopt, 7, 4, {7, 4, one}},
      {"no factor, exchanged ports", {1, 0}, std::nullopt, 7, 4, {4, 7, one}},
      {"equal parents", {0, 1}, minus_one, 5, 5, {5, 5, one}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bind_transition_parents(c.input_order, c.exchange, c.a, c.b), c.expected);
  }
  // {1, 1} uses one parent twice and drops the other; this is reported as an Internal error, not
  // as an invalid argument.
  EXPECT_EQ(test::outcome_of([] { bind_transition_parents({1, 1}, std::nullopt, 7, 4); }),
            test::failure(ErrorKind::Internal, "transition canonical input order: internal invariant violated"));
}

}  // namespace trindle::transition_factors_test
