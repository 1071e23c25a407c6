/*
 * Exercises three separate steps in preparing runtime parameters: grouping them into a table by
 * name, preparing default values with their projections, and computing the normalization. The
 * steps do not feed one another here; each test builds small inputs and calls one function
 * directly. Good input is compared with exact results, and faulty input with the full outcome,
 * which tells integrity, compatibility and artifact errors apart.
 */
#include "engine/recurrence/load/runtime_parameters.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::integrity;
using test::ok;
using test::Outcome;
using test::outcome_of;

// Without a runtime name or a component, the parameter is entered in the table as a real one under
// its own name.
RecurrenceRuntimeParameter plain_parameter(std::string name, std::uint32_t index, double value = 0) {
  return {std::move(name), "external", index, value, std::nullopt, std::nullopt};
}

// The component is an optional free string, so cases can leave it out or misspell it. The value
// stays 0 because table entries hold indices, not values.
RecurrenceRuntimeParameter complex_component(std::string name, std::string runtime_name,
                                             std::optional<std::string> component, std::uint32_t index) {
  return {std::move(name), "external", index, 0, std::move(runtime_name), std::move(component)};
}

TEST(RecurrenceParameterNames, GroupComplexComponentsUnderTheirRuntimeName) {
  // The imaginary part of yuk is listed before its real part, so grouping must not depend on the
  // order of the components.
  const std::vector<RecurrenceRuntimeParameter> records = {
      plain_parameter("G", 0), complex_component("yuk_im", "yuk", "imag", 1), complex_component("yuk_re", "yuk", "real", 2),
      complex_component("w_re", "w", "real", 3)};
  const RecurrenceParameterNameTable table = build_runtime_parameter_names(records);
  // Four records give three entries, because the two yuk components merge into one.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("G"), (RecurrenceParameterNameEntry{false, 0, std::nullopt}));
  // After the complex flag come the real index and then the imaginary one, so yuk gives 2 and 1
  // although index 1 came first in the records. A real part alone, as for w, is accepted and
  // leaves the imaginary index empty.
  EXPECT_EQ(table.at("yuk"), (RecurrenceParameterNameEntry{true, 2, 1}));
  EXPECT_EQ(table.at("w"), (RecurrenceParameterNameEntry{true, 3, std::nullopt}));
  EXPECT_EQ(table.count("yuk_re"), 0u);
}

TEST(RecurrenceParameterNames, RefuseAmbiguousOrIncompleteTables) {
  struct NameCase {
    std::string name;
    std::vector<RecurrenceRuntimeParameter> records;
    Outcome outcome;
  };
  // A missing real part can only be settled after all the records are seen, since an imaginary
  // part may come first. In the last case, which holds two faults, the repeated plain name is the
  // one reported. Component spelling is exact: Real is treated like a missing component.
  const std::vector<NameCase> cases = {
      {"imaginary part alone", {complex_component("a_im", "a", "imag", 0), plain_parameter("b", 1)},
       integrity("recurrence complex parameter lacks a real component")},
      {"complex name clashes with a later plain name",
       {complex_component("a_re", "a", "real", 0), plain_parameter("a", 1)},
       integrity("recurrence runtime parameter names conflict")},
      {"component spelled Real", {complex_component("a_re", "a", "Real", 0)},
       integrity("recurrence complex parameter lacks component metadata")},
      {"component missing", {complex_component("a_re", "a", std::nullopt, 0)},
       integrity("recurrence complex parameter lacks component metadata")},
      {"plain name twice", {plain_parameter("a", 0), plain_parameter("a", 1)},
       integrity("recurrence runtime parameter names are not unique")},
      {"component twice", {complex_component("a_re", "a", "real", 0), complex_component("a_r2", "a", "real", 1)},
       integrity("recurrence complex parameter repeats a component")},
      {"duplicate before a missing real part",
       {plain_parameter("a", 0), plain_parameter("a", 1), complex_component("b_im", "b", "imag", 2)},
       integrity("recurrence runtime parameter names are not unique")},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(outcome_of([&] { build_runtime_parameter_names(c.records); }), c.outcome) << c.name;
  }
}

TEST(RecurrencePreparedDefaults, KeepFiniteDefaultsAndProjectionsWithAPreparedSlot) {
  const std::vector<std::array<double, 2>> defaults = {{1.5, -0.0}, {0, 2}};
  // An entry without a prepared slot, such as b, is dropped. The others keep their first number,
  // slot and component, so {4, "a", 0, 1, 255} becomes {4, 1, 255}; 255 is the largest component
  // that fits in a u8.
  const std::vector<RecurrenceParameterProjection> projection = {
      {4, "a", 0, 1, 255}, {5, "b", 0, std::nullopt, 0}, {6, "c", 0, 0, 1}};
  const PreparedParameterDefaults prepared = prepare_parameter_defaults(2, defaults, projection);
  EXPECT_EQ(prepared.defaults, defaults);
  EXPECT_EQ(prepared.projections,
            (std::vector<RecurrenceProjectionEntry>{{4, 1, 255}, {6, 0, 1}}));

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct DefaultsCase {
    std::string name;
    std::vector<std::array<double, 2>> defaults;
    // The number of defaults the plan expects; one default against a count of 2 is refused.
    std::uint32_t count;
    std::uint32_t component;
    Outcome outcome;
  };
  const std::vector<DefaultsCase> cases = {
      {"(0, +inf)", {{0, inf}}, 1, 0, integrity("recurrence prepared parameter defaults are not finite")},
      {"NaN real part", {{nan, 0}}, 1, 0, integrity("recurrence prepared parameter defaults are not finite")},
      {"NaN imaginary part", {{0, nan}}, 1, 0, integrity("recurrence prepared parameter defaults are not finite")},
      {"one default short", {{0, 0}}, 2, 0, integrity("recurrence prepared defaults do not match the direct plan")},
      {"component 256", {{0, 0}}, 1, 256, artifact("recurrence parameter component exceeds u8")},
  };
  for (const DefaultsCase& c : cases) {
    // Slot 0 is present, so this projection is of the kind that is kept. Its component is valid in
    // the first four cases, leaving the defaults or the count as the cause; 256 is one past the u8
    // range.
    const std::vector<RecurrenceParameterProjection> one = {{0, "a", 0, 0, c.component}};
    EXPECT_EQ(outcome_of([&] { prepare_parameter_defaults(c.count, c.defaults, one); }), c.outcome) << c.name;
  }
}

// The factors all differ, so leaving one out, or multiplying by a divisor, changes the result.
RecurrenceNormalization plain_normalization() {
  RecurrenceNormalization n;
  n.color_factor = 3;
  n.average_factor = 4;
  n.identical_factor = 2;
  n.global_coupling_factor = 5;
  n.couplings_in_stage_evaluators = true;
  return n;
}

TEST(RecurrenceNormalizationValue, DividesTheFactorsAndReplacesAContractedColourFactor) {
  // Colour and coupling multiply, average and identical factors divide: 3 * 5 / (4 * 2) = 1.875.
  // The value is exact in binary, so plain equality is enough.
  const RecurrenceNormalizationValue plain = compute_recurrence_normalization(plain_normalization(), nullptr);
  EXPECT_EQ(plain.value, 3.0 * 5.0 / 8.0);
  EXPECT_EQ(plain.color_factor, 3.0);

  RecurrenceNormalization nan_colour = plain_normalization();
  // NaN spreads through arithmetic, so the finite 5 / 8 = 0.625 below shows that a contraction
  // which includes the colour factor puts 1 in its place.
  nan_colour.color_factor = std::numeric_limits<double>::quiet_NaN();
  RecurrenceColorContractionReference contraction;
  contraction.includes_color_factor = true;
  const RecurrenceNormalizationValue contracted = compute_recurrence_normalization(nan_colour, &contraction);
  EXPECT_EQ(contracted.value, 5.0 / 8.0);
  EXPECT_EQ(contracted.color_factor, 1.0);

  // A contraction is still passed, but without the colour factor in it, so the NaN counts again
  // and the result is refused.
  contraction.includes_color_factor = false;
  EXPECT_EQ(outcome_of([&] { compute_recurrence_normalization(nan_colour, &contraction); }),
            integrity("recurrence runtime normalization is not finite"));
  RecurrenceNormalization no_average = plain_normalization();
  // Dividing by this zero makes the result infinite, which is refused just as NaN is.
  no_average.average_factor = 0;
  EXPECT_EQ(outcome_of([&] { compute_recurrence_normalization(no_average, nullptr); }),
            integrity("recurrence runtime normalization is not finite"));
  RecurrenceNormalization global = plain_normalization();
  // The factors are still the ones that gave 1.875, so the flag alone causes this refusal, and as
  // a compatibility error rather than an integrity one.
  global.couplings_in_stage_evaluators = false;
  EXPECT_EQ(outcome_of([&] { compute_recurrence_normalization(global, nullptr); }),
            compatibility("recurrence execution requires local vertex couplings in prepared kernel calls"));
}

}  // namespace
}  // namespace trindle
