/*
 * Checks crossing in three places: remapping and scaling the legs of momentum batches, multiplying
 * the discrete states of a source by crossing factors, and reading a crossing phase from JSON.
 * Momenta go in as one flat array ordered by point, leg and component, and come out packed per
 * point. Most checks are tables that pair an input with its exact result or message, and some
 * inputs contain two errors to fix which is reported first. Thrown errors are turned into
 * comparable values by outcome_of and read_phase, while cross_source_spin_state returns its
 * failure as text.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "records/plan_source_records.hpp"
#include "records/plan_sources.hpp"
#include "evaluator/crossing/crossing.hpp"
#include "json/json_error.hpp"
#include "json/json_reader.hpp"
#include "json/json_value.hpp"
#include "physics/physics_fixture.hpp"

namespace trindle {
namespace {

using test::ok;
using test::Outcome;
using test::outcome_of;

Outcome invalid(std::string message) { return {"InvalidArgument", std::move(message)}; }

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Two points of three legs: leg l of point p is (100p + 10l, +1, +2, +3).
std::vector<double> two_points_three_legs() {
  std::vector<double> values;
  for (int p = 0; p < 2; ++p) {
    for (int l = 0; l < 3; ++l) {
      for (int c = 0; c < 4; ++c) values.push_back(100.0 * p + 10.0 * l + c);
    }
  }
  return values;
}

// Must use the same formula as two_points_three_legs, as it is the expected value for that batch:
// leg(1, 2) is {120, 121, 122, 123}.
FourMomentum leg(int p, int l) {
  const double b = 100.0 * p + 10.0 * l;
  return {b, b + 1, b + 2, b + 3};
}

FourMomentum scaled(FourMomentum v, double f) { return {v[0] * f, v[1] * f, v[2] * f, v[3] * f}; }

TEST(CrossingInput, PacksPointsWithoutAMap) {
  const std::vector<double> values = two_points_three_legs();
  const CrossedInputMomenta crossed = apply_input_crossing(values, 2, 3, std::nullopt);
  ASSERT_EQ(crossed.points.size(), 2u);
  for (int p = 0; p < 2; ++p) EXPECT_EQ(crossed.points[p], (PointLegs{leg(p, 0), leg(p, 1), leg(p, 2)}));
  // Without a map the crossing step reports exactly zero time. Packing does run, but its duration
  // varies and may be below the clock's resolution, so it is only required not to be negative.
  EXPECT_EQ(crossed.crossing_time.count(), 0);
  EXPECT_GE(crossed.pack_time.count(), 0);

  // The points wrap as a per-point view that reads the same legs.
  const ValidatedMomentumView view = check_point_leg_count(crossed.points, 3);
  EXPECT_EQ(leg_momentum(view, 1, 2), leg(1, 2));
}

TEST(CrossingInput, CarriesLegsThroughTheMap) {
  const std::vector<double> values = two_points_three_legs();
  const std::vector<InputCrossingEntry> identity = {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}};
  EXPECT_EQ(apply_input_crossing(values, 2, 3, std::span(identity)).points,
            apply_input_crossing(values, 2, 3, std::nullopt).points);

  // Entries in any order; target 2 takes leg 0 negated, target 0 takes leg 1, target 1 leg 2 doubled.
  const std::vector<InputCrossingEntry> map = {{2, 0, -1.0}, {0, 1, 1.0}, {1, 2, 2.0}};
  const CrossedInputMomenta crossed = apply_input_crossing(values, 2, 3, std::span(map));
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(crossed.points[p], (PointLegs{leg(p, 1), scaled(leg(p, 2), 2.0), scaled(leg(p, 0), -1.0)}));
  }
  EXPECT_GE(crossed.crossing_time.count(), 0);

  // The view over the flat batch with the sorted lookup reads the same momenta.
  const std::vector<InputCrossingEntry> lookup = {{0, 1, 1.0}, {1, 2, 2.0}, {2, 0, -1.0}};
  const ValidatedMomentumView view = MomentumBatch::validated_view(values, 2, 3, std::span(lookup));
  PointLegs point;
  point_momenta(view, 1, point);
  EXPECT_EQ(point, crossed.points[1]);
}

TEST(CrossingInput, ChecksShapeThenMapInOrder) {
  const std::vector<double> values = two_points_three_legs();
  struct Case {
    std::size_t value_count;
    std::uint64_t points;
    std::vector<InputCrossingEntry> map;
    Outcome expected;
  };
  // With 3 legs, valid indices are 0 to 2 for target and source. Entries are checked one after
  // another: in the fourth case the second entry repeats target 0 before the third names target 3,
  // while in the fifth the second entry's source 3 is met before the third repeats target 1.
  const Case cases[] = {
      {24, 0, {}, invalid("point_count must be positive")},
      {23, 2, {}, invalid("momenta contain 23 values, expected 24 for shape (2, 3, 4)")},
      // One entry too few is reported before any index is looked at.
      {24, 2, {{0, 9, 1.0}, {1, 1, 1.0}}, invalid("input crossing map has 2 entries, expected 3")},
      // A duplicate target before an out-of-range entry, and the other way round.
      {24, 2, {{0, 0, 1.0}, {0, 1, 1.0}, {3, 2, 1.0}}, invalid("input crossing map contains a duplicate target index")},
      {24, 2, {{0, 0, 1.0}, {1, 3, 1.0}, {1, 2, 1.0}},
       invalid("input crossing map references an out-of-range external leg")},
      {24, 2, {{5, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}},
       invalid("input crossing map references an out-of-range external leg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.message);
    const std::span<const double> slice(values.data(), c.value_count);
    OptionalCrossingMap map;
    // An empty table entry stands for no map at all, so the first two cases exercise the shape
    // checks alone. A map that is present but has no entries cannot be expressed in this table.
    if (!c.map.empty()) map = std::span<const InputCrossingEntry>(c.map);
    EXPECT_EQ(outcome_of([&] { apply_input_crossing(slice, c.points, 3, map); }), c.expected);
  }
  // 2^62 legs of 4 components are 2^64 values, which wraps to 0 and would then match the empty
  // input. The overflow has to be found before the sizes are compared.
  EXPECT_EQ(outcome_of([&] { apply_input_crossing({}, 1, std::uint64_t{1} << 62, std::nullopt); }),
            invalid("momentum shape overflow"));
}

GenericSourceSpinStateManifest single(std::int32_t value) { return {value}; }
GenericSourceSpinStateManifest structured(std::vector<std::int32_t> values) { return {std::move(values)}; }

GenericCrossingIrManifest factors(std::int32_t helicity, std::int32_t chirality, std::int32_t spin) {
  GenericCrossingIrManifest crossing;
  crossing.helicity_factor = helicity;
  crossing.chirality_factor = chirality;
  crossing.spin_state_factor = spin;
  crossing.phase = {1.0, 0.0};
  return crossing;
}

// A spin state in a case table: one value, or a structured list.
struct Spin {
  // Kept apart from the number of values because a list of one is not a single value: list({2}) is
  // refused under factor -1, while one(3) becomes -3.
  bool is_structured = false;
  std::vector<std::int32_t> values;

  // A default Spin has no value, and at(0) would throw for it. That is why the manifest of
  // crossed_spin is requested only for cases that succeed.
  GenericSourceSpinStateManifest manifest() const { return is_structured ? structured(values) : single(values.at(0)); }
};
Spin one(std::int32_t value) { return {false, {value}}; }
Spin list(std::vector<std::int32_t> values) { return {true, std::move(values)}; }

TEST(CrossingSource, MultipliesTheDeclaredState) {
  struct Case {
    std::int32_t helicity;
    std::int32_t chirality;
    Spin spin;
    std::array<std::int32_t, 3> factors;  // helicity, chirality, spin state
    std::string_view failure;
    std::int32_t crossed_helicity = 0;
    std::int32_t crossed_chirality = 0;
    Spin crossed_spin = {};
  };
  // Products must fit in 32 bits. kMin times -1 is 2147483648, one above kMax, and kMax times 2 is
  // 4294967294, so both are refused, while factor 1 leaves even the extremes intact. A structured
  // spin state passes unchanged under factor 1 but cannot be multiplied by -1.
  const Case cases[] = {
      {1, -1, one(3), {-1, -1, -1}, "", -1, 1, one(-3)},
      {1, 1, list({1, -1}), {-1, 1, 1}, "", -1, 1, list({1, -1})},
      {kMax, 1, one(kMin), {1, 1, 1}, "", kMax, 1, one(kMin)},
      {kMin, 1, one(1), {-1, 1, 1}, "source crossing overflows the helicity state"},
      // Helicity is checked before chirality, chirality before the spin state.
      {kMin, kMin, list({}), {-1, -1, -1}, "source crossing overflows the helicity state"},
      {1, kMin, list({}), {1, -1, -1}, "source crossing overflows the chirality state"},
      {1, 1, list({2}), {1, 1, -1}, "crossing cannot multiply a structured source spin state"},
      {1, 1, one(kMax), {1, 1, 2}, "source crossing overflows the spin state"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failure));
    const GenericSourceStateIrManifest state{c.helicity, c.chirality, c.spin.manifest()};
    const SpinStateCrossing crossed =
        cross_source_spin_state(state, factors(c.factors[0], c.factors[1], c.factors[2]));
    EXPECT_EQ(crossed.failure, c.failure);
    // The crossed state is compared only on success; for failing cases the table keeps its
    // defaults and says nothing about what the state holds.
    if (c.failure.empty()) {
      EXPECT_EQ(crossed.state.helicity, c.crossed_helicity);
      EXPECT_EQ(crossed.state.chirality, c.crossed_chirality);
      EXPECT_EQ(crossed.state.spin_state, c.crossed_spin.manifest());
    }
  }
}

TEST(CrossingSource, CrossesADeclaredStateOfAPlanSource) {
  GenericSourceRecordManifest source;
  source.source_id = 7;
  source.source_ir.states = {{1, 1, single(1)}, {-1, 1, single(kMin)}};
  source.applied_crossing = factors(-1, 1, -1);

  // State 0 is {1, 1, 1} and the factors are -1, 1, -1, giving helicity -1, chirality 1 and spin
  // state -1. The phase passed in comes back as given, not the {1, 0} stored in the crossing.
  EXPECT_EQ(cross_generic_source_states(source, 0, {0.0, -1.0}), (CrossedSourceState{single(-1), -1, 1, {0.0, -1.0}}));
  // Two states are declared, so index 2 is the first one past the end. State 1 exists, but its
  // spin value kMin overflows under -1; that failure text is then thrown with the source id in
  // front.
  EXPECT_EQ(outcome_of([&] { cross_generic_source_states(source, 2, {1.0, 0.0}); }),
            invalid("generic source 7 has no declared state 2"));
  EXPECT_EQ(outcome_of([&] { cross_generic_source_states(source, 1, {1.0, 0.0}); }),
            invalid("generic source 7 runtime state is invalid: source crossing overflows the spin state"));
}

// The phase read from a whole document, or the reading error's message (its position apart).
struct PhaseOutcome {
  std::array<double, 2> phase{};
  std::string error;
  // Both members take part, so a failing case must also carry the zero phase that read_phase
  // returns along with the message.
  bool operator==(const PhaseOutcome&) const = default;
};

PhaseOutcome read_phase(std::string_view text) {
  JsonTextReader reader(text);
  try {
    PhaseOutcome out{deserialize_crossing_phase(reader), ""};
    // Runs inside the try block, so an error at the end of the document counts as the outcome in
    // the same way as one inside the phase.
    reader.finish();
    return out;
  } catch (const JsonReadError& error) {
    EXPECT_TRUE(error.has_offset()) << error.message();
    return {{}, error.message()};
  }
}

TEST(CrossingPhase, ReadsPairsAndExactQuotients) {
  const std::string pair_error = "recurrence crossing phase must be a complex-f64 pair";
  // The arguments are pasted in as raw JSON, so callers add their own quotes; this lets the table
  // pass the bare number 1, which is refused where the string "1" is read. The extra "note" member
  // appears in the accepted documents too, so unknown members must not cause an error.
  const auto exact = [](std::string_view rn, std::string_view rd, std::string_view in, std::string_view id) {
    return "{\"real_numerator\": " + std::string(rn) + ", \"real_denominator\": " + std::string(rd) +
           ", \"imag_numerator\": " + std::string(in) + ", \"imag_denominator\": " + std::string(id) +
           ", \"note\": 1}";
  };
  struct Case {
    std::string text;
    PhaseOutcome expected;
  };
  // A phase is either two JSON numbers or an object of four decimal strings, divided as doubles.
  // For example, "-3e2" over "+1.5" is -200 and ".5" over "4." is 0.125. The quotient must be
  // finite, which rules out 1 over 0 and also 1e300 over 1e-300. The word "inf" is not a valid
  // number, although "1e400" is accepted and rounds to infinity.
  const Case cases[] = {
      {"[0, 1]", {{0.0, 1.0}, ""}},
      {"[-2, 0.25]", {{-2.0, 0.25}, ""}},
      {"[18446744073709551615, -1]", {{18446744073709551615.0, -1.0}, ""}},
      {"[1]", {{}, pair_error}},
      {"[1, 2, 3]", {{}, pair_error}},
      {"[1, \"2\"]", {{}, pair_error}},
      {"1", {{}, pair_error}},
      {"\"1\"", {{}, pair_error}},
      {"true", {{}, pair_error}},
      {"null", {{}, pair_error}},
      {exact("\"1\"", "\"2\"", "\"0\"", "\"1\""), {{0.5, 0.0}, ""}},
      {exact("\"-3e2\"", "\"+1.5\"", "\".5\"", "\"4.\""), {{-200.0, 0.125}, ""}},
      // A denominator beyond the double range rounds to infinity; the quotient is then 0.
      {exact("\"1\"", "\"1e400\"", "\"1e-400\"", "\"1\""), {{0.0, 0.0}, ""}},
      {exact("\"1\"", "\"0\"", "\"0\"", "\"1\""), {{}, "exact recurrence phase is not finite"}},
      {exact("\"1e300\"", "\"1e-300\"", "\"0\"", "\"1\""), {{}, "exact recurrence phase is not finite"}},
      {exact("1", "\"2\"", "\"0\"", "\"1\""), {{}, "invalid exact recurrence phase"}},
      {exact("\"1x\"", "\"2\"", "\"0\"", "\"1\""), {{}, "invalid exact recurrence phase numerator"}},
      {exact("\"1\"", "\"inf\"", "\"0\"", "\"1\""), {{}, "invalid exact recurrence phase denominator"}},
      {exact("\"1\"", "\"\"", "\"0\"", "\"1\""), {{}, "invalid exact recurrence phase denominator"}},
      {exact("\"1\"", "\"2\"", "\"1e\"", "\"1\""), {{}, "invalid exact recurrence phase numerator"}},
      // The real part is computed and checked before the imaginary part is looked at.
      {exact("\"1\"", "\"0\"", "\"x\"", "\"1\""), {{}, "exact recurrence phase is not finite"}},
      {R"({"real_numerator": "1", "real_denominator": "1"})", {{}, "invalid exact recurrence phase"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_phase(c.text), c.expected);
  }
}

}  // namespace
}  // namespace trindle
