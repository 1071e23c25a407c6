/*
 * Checks that overriding model parameters on a compiled execution updates the parameter table, the
 * derived slots, the particle masses and the overall normalization factor together, and that a
 * throwing update leaves them as they were. Each test takes a hand-built execution from the
 * fixture, applies overrides by name and compares the result with values worked out here. The
 * strong coupling that the factor uses is the derived slot 2, so an override of "aS" reaches the
 * factor only through the evaluator. The last test covers the JSON reader that produces such
 * override maps.
 */
#include "engine/model_parameters/model_parameters.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "model_parameters/parameter_fixture.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

// 4π as a double. Most of the factor checks use exact equality, so this must be the same double
// that the normalization code multiplies by.
constexpr double kParameterFourPi = 12.566370614359172;

// The fixture's factor after an update that leaves the strong coupling at `alpha_s` (the derived
// value aS + 0.5), computed as the update must: load factor × (product now / product at load).
double factor_for_alpha_s(double alpha_s) {
  // The square is the fixture's QCD power of 2. For alpha_s = 0.7 this is about 8.796² = 77.38;
  // against 7.766² = 60.31 at load the ratio is about 1.283, which takes the factor from 0.1875 to
  // about 0.2406.
  const double now = (kParameterFourPi * alpha_s) * (kParameterFourPi * alpha_s);
  // 0.5 + 0.118 stays a sum so that it rounds as the derived slot does.
  const double loaded = (kParameterFourPi * (0.5 + 0.118)) * (kParameterFourPi * (0.5 + 0.118));
  // The ratio is formed before the load factor is multiplied in. Another grouping could differ in
  // the last bit and fail the exact comparisons.
  return test::kFixtureLoadFactor * (now / loaded);
}

// What an update may change, for comparing before and after.
struct ParameterState {
  std::vector<double> table;
  std::map<std::int32_t, double> masses;
  double factor = 0;

  // Compares the doubles exactly, with no tolerance. 0.0 and -0.0 count as equal, while a NaN in
  // either state makes the two unequal.
  bool operator==(const ParameterState&) const = default;
};

// Returns copies, so a state taken before an update does not change along with the execution.
ParameterState parameter_state_of(const CompiledExecution& e) {
  return {e.model_parameter_values, e.particle_masses, e.normalization.overall_factor};
}

// "GC" is put together from slots 3 and 4. Its component name "GC_real" and the derived name are
// both in the fixture's parameter index, yet looking them up here gives no value, because only the
// settable names count.
TEST(ModelParameters, ReadsSettableParametersByName) {
  const auto e = test::parameter_execution();
  EXPECT_EQ(runtime_model_parameter(*e, "MH"), std::complex<double>(125.0, 0.0));
  EXPECT_EQ(runtime_model_parameter(*e, "GC"), std::complex<double>(1.0, 0.0));
  EXPECT_FALSE(runtime_model_parameter(*e, "GC_real"));  // a component, not a parameter
  EXPECT_FALSE(runtime_model_parameter(*e, "normalization.alpha_s_me_check"));
  // The fixture first stores the default 0.0 in this slot and then runs the evaluator, so 0.618
  // shows that the derived value replaced the default.
  EXPECT_EQ(e->model_parameter_values[2], 0.5 + 0.118);  // derived at load
}

// One call changes a complex coupling, a mass and the input of a derived parameter. "MH" is real,
// and its imaginary part of -0.0 is accepted because it compares equal to zero.
TEST(ModelParameters, UpdatesByNameWithTheNormalizationComputedByHand) {
  const auto e = test::parameter_execution();
  apply_model_parameter_overrides(*e, {{"GC", {2.0, -3.0}}, {"MH", {130.0, -0.0}}, {"aS", 0.2}});
  EXPECT_EQ(runtime_model_parameter(*e, "GC"), std::complex<double>(2.0, -3.0));
  EXPECT_EQ(runtime_model_parameter(*e, "MH"), std::complex<double>(130.0, 0.0));
  // The evaluator has to run after slot 1 is written; run earlier, it would leave 0.618 here.
  EXPECT_EQ(e->model_parameter_values[2], 0.5 + 0.2);
  // Masses are kept in a map by particle number, apart from the table, so slot 0 and this entry
  // must change together.
  EXPECT_EQ(e->particle_masses.at(25), 130.0);
  EXPECT_EQ(e->normalization.overall_factor, factor_for_alpha_s(0.5 + 0.2));

  // A complex parameter set to a real number gets imaginary part 0.
  apply_model_parameter_overrides(*e, {{"GC", 4.0}});
  EXPECT_EQ(runtime_model_parameter(*e, "GC"), std::complex<double>(4.0, 0.0));
  // "aS" is not named in the second update and keeps 0.2, so the factor must not move. Multiplying
  // the already updated factor by the ratio to the load product again would give about 0.3086
  // instead of 0.2406.
  EXPECT_EQ(e->normalization.overall_factor, factor_for_alpha_s(0.5 + 0.2));
}

// The planted 7.0 and the call count show that an empty map skips even the recomputation of
// derived values, which would otherwise put 0.618 back.
TEST(ModelParameters, AnEmptyUpdateChangesNothing) {
  const auto e = test::parameter_execution();
  e->model_parameter_values[2] = 7.0;  // what a recomputation would overwrite
  const ParameterState before = parameter_state_of(*e);
  // Compared with an earlier reading and not with zero, since building the fixture already
  // evaluates the derived parameters once.
  const int calls = test::parameter_leaf(*e).calls;
  apply_model_parameter_overrides(*e, {});
  EXPECT_EQ(parameter_state_of(*e), before);
  EXPECT_EQ(test::parameter_leaf(*e).calls, calls);
}

// Covers unknown and derived names, non-finite values, an imaginary part on a real parameter, and
// masses that change class or turn negative. In every case the whole state must match the one
// before the call.
TEST(ModelParameters, ARefusedUpdateChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The placeholders take the particle number, the old class and the new class. The text is not a
  // compile-time constant, so the cases pass it through fmt::runtime.
  const std::string mass_class = "model-parameter update changes particle {} from a {} to a {} mass class; regenerate the "
                                 "process artifact for that mass class";
  // Overrides are handled in name order, however they are written: "b" is listed before "a", but
  // "a" is reported. The comparisons with zero are exact, so an imaginary part of 1e-300 is
  // refused and a mass of -0.0 counts as massless.
  const struct {
    const char* name;
    ModelParameterValues values;
    test::Outcome expected;
  } cases[] = {
      // "GC" is valid and written first; "zz" fails afterwards.
      {"unknown name after a valid one", {{"GC", 5.0}, {"zz", 1.0}},
       test::invalid_argument("model-parameter override zz is not used by process g g > h")},
      {"derived", {{"normalization.alpha_s_me_check", 0.1}},
       test::invalid_argument("derived model parameter normalization.alpha_s_me_check is immutable")},
      {"non-finite", {{"aS", {nan, 0.0}}}, test::invalid_argument("model-parameter override aS has invalid value [NaN, 0]")},
      {"infinite imaginary part", {{"GC", {1.0, -INFINITY}}},
       test::invalid_argument("model-parameter override GC has invalid value [1, -inf]")},
      {"imaginary part for a real parameter", {{"MH", {120.0, 1e-300}}},
       test::invalid_argument("real model parameter MH cannot receive a nonzero imaginary component")},
      {"the smaller name is reported", {{"b", 1.0}, {"a", 1.0}},
       test::invalid_argument("model-parameter override a is not used by process g g > h")},
      {"massless to massive", {{"ME", 0.000511}},
       test::invalid_argument(fmt::format(fmt::runtime(mass_class), 11, "massless", "massive"))},
      {"massive to massless", {{"MH", -0.0}, {"aS", 0.3}},
       test::invalid_argument(fmt::format(fmt::runtime(mass_class), 25, "massive", "massless"))},
      {"a negative mass", {{"MH", -125.5}}, test::invalid_argument("model parameter MH gives particle 25 the negative mass -125.5")},
  };
  for (const auto& c : cases) {
    // A new execution for each case, so values left behind by one refused update cannot become the
    // starting state of the next.
    const auto e = test::parameter_execution();
    const ParameterState before = parameter_state_of(*e);
    EXPECT_EQ(test::outcome_of([&] { apply_model_parameter_overrides(*e, c.values); }), c.expected) << c.name;
    // This also catches a NaN left in the table, since NaN compares unequal to everything.
    EXPECT_EQ(parameter_state_of(*e), before) << c.name;
  }
}

// The root holds a helicity-sum execution and a color-selector execution under key 3, and one call
// on the root has to update all three. Each level has its own table, masses and factor.
TEST(ModelParameters, NestedLevelsUpdateTogetherOrNotAtAll) {
  const auto root = test::parameter_execution();
  root->helicity_sum_execution = test::parameter_execution("sum");
  root->color_selector_executions.emplace(3, test::parameter_execution("sector 3"));
  apply_model_parameter_overrides(*root, {{"aS", 0.2}});
  for (const CompiledExecution* level : {root.get(), root->helicity_sum_execution.get(), root->color_selector_executions.at(3).get()}) {
    EXPECT_EQ(level->normalization.overall_factor, factor_for_alpha_s(0.5 + 0.2)) << level->process;
  }

  // A keyed level that does not use "GC" fails the update, naming its process; the root and the
  // helicity-sum level, already updated, are restored.
  root->color_selector_executions.at(3)->runtime_model_parameters.erase("GC");
  // These states already contain the update to 0.2, so a rollback must return to the last
  // successful update and not to the load values.
  const ParameterState before = parameter_state_of(*root);
  const ParameterState sum_before = parameter_state_of(*root->helicity_sum_execution);
  EXPECT_EQ(test::outcome_of([&] { apply_model_parameter_overrides(*root, {{"GC", 9.0}, {"aS", 0.4}}); }),
            test::invalid_argument("model-parameter override GC is not used by process sector 3"));
  EXPECT_EQ(parameter_state_of(*root), before);
  EXPECT_EQ(parameter_state_of(*root->helicity_sum_execution), sum_before);

  // A failing derived-parameter evaluation is rolled back the same way.
  test::parameter_leaf(*root->helicity_sum_execution).failure = "leaf failed";
  EXPECT_EQ(test::outcome_of([&] { apply_model_parameter_overrides(*root, {{"aS", 0.4}}); }),
            test::failure(ErrorKind::Evaluation, "leaf failed"));
  EXPECT_EQ(parameter_state_of(*root), before);
}

// Each edit takes away something the rescaling needs. The update still succeeds and slot 1
// receives 0.2, but the factor stays at its load value of 0.5 × 3 / (4 × 2) = 0.1875.
TEST(ModelParameters, TheFactorStaysWithoutAUsableCoupling) {
  // Slot 99 lies beyond the seven-entry table, and a load product of 0 would be the divisor of the
  // ratio. In the last case the power is 1 but the index has no "normalization.alpha_ew" entry.
  const struct {
    const char* name;
    std::function<void(CompiledExecution&)> edit;
  } cases[] = {
      {"no QCD power: the coupling is not looked at",
       [](CompiledExecution& e) {
         e.normalization.qcd_coupling_power = 0;
         // The load product has to be recorded again after a power changes, or the ratio would
         // compare products formed with different powers.
         record_load_normalization(e);
       }},
      {"the strong coupling is missing", [](CompiledExecution& e) { e.runtime_parameter_index.clear(); }},
      {"the strong coupling's slot is outside the table",
       [](CompiledExecution& e) { e.runtime_parameter_index["normalization.alpha_s_me_check"] = 99; }},
      {"the product at load was 0", [](CompiledExecution& e) { e.load_normalization.coupling_product = 0.0; }},
      {"an electroweak power without its coupling", [](CompiledExecution& e) { e.normalization.electroweak_coupling_power = 1; }},
  };
  for (const auto& c : cases) {
    const auto e = test::parameter_execution();
    c.edit(*e);
    apply_model_parameter_overrides(*e, {{"aS", 0.2}});
    EXPECT_EQ(e->normalization.overall_factor, test::kFixtureLoadFactor) << c.name;
    EXPECT_EQ(e->model_parameter_values[1], 0.2) << c.name;
  }

  // A negative QCD power and an electroweak power: (4π a)^-2 × (8π b)^1; doubling b doubles the
  // factor.
  const auto e = test::parameter_execution();
  e->normalization.qcd_coupling_power = -2;
  e->normalization.electroweak_coupling_power = 1;
  e->runtime_parameter_index["normalization.alpha_ew"] = 3;  // GC's real part
  // Runs after the powers and the index entry are set, because the recorded product is built from
  // them.
  record_load_normalization(*e);
  const double strong = kParameterFourPi * (0.5 + 0.118);
  // In numbers, 1 / 7.766² × 25.13 is about 0.4167, with the strong coupling at 0.618 and GC's
  // real part at 1.
  EXPECT_EQ(e->load_normalization.coupling_product, 1.0 / (strong * strong) * (2.0 * kParameterFourPi * 1.0));
  apply_model_parameter_overrides(*e, {{"GC", 2.0}});
  // "aS" is unchanged, so only the electroweak part moves and the factor goes from 0.1875 to
  // 0.375. The expected value is not built by the same steps as the code's, so a few units in the
  // last place are allowed.
  EXPECT_DOUBLE_EQ(e->normalization.overall_factor, test::kFixtureLoadFactor * 2.0);
}

// An output entry gives a name, an output index, a real slot and an imaginary slot. Each case
// breaks one index, and the message must name that one.
TEST(ModelParameters, DerivedParameterEvaluationChecksItsSlots) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> inputs;
    GenericDerivedParameterOutputManifest output;
    test::Outcome expected;
  } cases[] = {
      {"input index", {7}, {"x", 0, 2, 6}, test::invalid_argument("model-parameter evaluator input index 7 is out of range")},
      {"absent output", {1}, {"x", 1, 2, 6}, test::invalid_argument("model-parameter evaluator output 1 for x is absent")},
      {"real slot", {1}, {"x", 0, 7, 6}, test::invalid_argument("derived model-parameter real slot 7 is out of range")},
      {"imaginary slot", {1}, {"x", 0, 2, 7}, test::invalid_argument("derived model-parameter imaginary slot 7 is out of range")},
  };
  for (const auto& c : cases) {
    const auto e = test::parameter_execution();
    // Replaced only after the fixture is built, because building it evaluates the derived
    // parameters with the valid indices.
    e->model_parameter_evaluator->input_parameter_indices = c.inputs;
    e->model_parameter_evaluator->outputs = {c.output};
    // Seven entries make slots 0 to 6 valid and 7 the first one out of range. The fake evaluator
    // has one output, so output index 1 is already absent.
    std::vector<double> table(7, 0.25);
    EXPECT_EQ(test::outcome_of([&] { evaluate_derived_model_parameters(&*e->model_parameter_evaluator, table); }), c.expected)
        << c.name;
  }
  std::vector<double> table(3, 1.0);
  // A null evaluator means there are no derived parameters: the table is left as it is, whatever
  // its length.
  evaluate_derived_model_parameters(nullptr, table);
  EXPECT_EQ(table, std::vector<double>(3, 1.0));
}

TEST(ModelParameters, ReadsAModelParameterFile) {
  test::TempDir dir;
  const auto path = dir / "parameters.json";
  // Integers are accepted as numbers, a bare number gets imaginary part 0, and of two entries with
  // the same key the last one wins, here 0.2.
  test::write_file(path, R"({"MH": 125, "GC": [1.5, -2], "aS": 0.1, "aS": 0.2})");
  EXPECT_EQ(read_model_parameter_file(path),
            (ModelParameterValues{{"GC", {1.5, -2.0}}, {"MH", {125.0, 0.0}}, {"aS", {0.2, 0.0}}}));

  const std::string shown = display_path(path);
  // Entries are checked in name order, not file order: "MH" sorts before "a", so its error is
  // reported although the string under "a" is invalid too. Columns count from 1, so in {"MH":
  // 1e999} the literal starts at column 8.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"(["MH"])", fmt::format("model-parameter JSON {} must contain an object", shown)},
      {R"({"MH": "125"})", "model-parameter JSON entry MH must be a real number or [real, imaginary]"},
      {R"({"MH": [1, 2, 3]})", "model-parameter JSON entry MH must have exactly two components"},
      {R"({"MH": [null, 2]})", "model-parameter JSON entry MH has a non-numeric real component"},
      {R"({"MH": [1, true]})", "model-parameter JSON entry MH has a non-numeric imaginary component"},
      // The reader refuses a literal beyond the doubles, so no entry reaches the finiteness check.
      {R"({"MH": 1e999})", fmt::format("could not parse model-parameter JSON {}: number out of range at line 1 column 8", shown)},
      {R"({"a": "x", "MH": [1]})", "model-parameter JSON entry MH must have exactly two components"},
      {R"({"MH": 1} x)", fmt::format("could not parse model-parameter JSON {}: trailing characters at line 1 column 11", shown)},
  };
  for (const auto& c : cases) {
    test::write_file(path, c.text);
    EXPECT_EQ(test::outcome_of([&] { read_model_parameter_file(path); }), test::failure(ErrorKind::ModelParameter, c.message))
        << c.text;
  }
  // For a file that cannot be opened, only the error kind and the message up to the reason are
  // fixed.
  const test::Outcome missing = test::outcome_of([&] { read_model_parameter_file(dir / "absent.json"); });
  EXPECT_EQ(missing.kind, "ModelParameter");
  EXPECT_TRUE(missing.message.starts_with(fmt::format("could not read model-parameter JSON {}: ", display_path(dir / "absent.json"))))
      << missing.message;
}

}  // namespace
}  // namespace trindle
