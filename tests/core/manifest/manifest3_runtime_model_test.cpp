/*
 * Checks the reading of the runtime model, its normalization factors and the gauge names. The two
 * records differ from stricter ones in that every field has a default, so an empty object or array
 * is a complete document and a short array is accepted. Each test reads through an optional as
 * well, where null means no record at all rather than a default one. The tests share no state and
 * end with a table of exact error messages.
 */
#include <optional>

#include <gtest/gtest.h>

#include "records/runtime_model.hpp"
#include "manifest3_support.hpp"

namespace trindle {
namespace {

using manifest3::Case;
using manifest3::read_both_ways;
using manifest3::text_result;

using OptionalModel = std::optional<GenericRuntimeModelManifest>;
using OptionalNormalization = std::optional<GenericRuntimeNormalizationManifest>;

TEST(Manifest3RuntimeModel, ModelRecord) {
  EXPECT_FALSE(read_json_document<OptionalModel>("null").has_value());
  // Both empty forms must give a model that is present but has no particles, which is different
  // from the empty optional that null produces above.
  for (const std::string_view text : {"{}", "[]"}) {
    const OptionalModel model = read_json_document<OptionalModel>(text);
    ASSERT_TRUE(model.has_value()) << text;
    EXPECT_TRUE(model->particles.empty()) << text;
  }
  // The first particle is an array with only its leading element, the second an object with three
  // keys. Both can stand in one list, and the integer 173 is accepted for a floating-point mass.
  const auto model = read_both_ways<GenericRuntimeModelManifest>(
      R"({"particles": [[22], {"pdg": 6, "mass": 173, "mass_parameter": "MT"}]})");
  ASSERT_EQ(model.particles.size(), 2u);
  EXPECT_EQ(model.particles[0].pdg, 22);
  EXPECT_EQ(model.particles[1].mass, 173.0);
  EXPECT_EQ(model.particles[1].mass_parameter, "MT");
  // The brackets are, from the outside in, the model, its particle list and one particle, so -11
  // lands in the first field of the particle.
  EXPECT_EQ(read_json_document<GenericRuntimeModelManifest>(R"([[[-11]]])").particles[0].pdg, -11);

  // The model has a single field, so a second array element is already trailing. A missing
  // particle list is allowed, but null in its place is not.
  const Case cases[] = {
      {R"([[], []])", "trailing characters at line 1 column 6"},
      {R"({"particle": []})", "unknown field `particle`, expected `particles` at line 1 column 2"},
      {R"({"particles": [], "particles": []})", "duplicate field `particles` at line 1 column 19"},
      {R"({"particles": null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"("model")", "invalid type: string \"model\", expected struct GenericRuntimeModelManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalModel>(c.text), c.message) << c.text;
}

// Compares against a default-constructed record, so the defaults of the reader and of the type
// must agree. The factors start at 1 and the QCD power at 0.
TEST(Manifest3RuntimeModel, NormalizationRecord) {
  const GenericRuntimeNormalizationManifest defaults;
  EXPECT_FALSE(read_json_document<OptionalNormalization>(" null").has_value());
  EXPECT_EQ(read_json_document<GenericRuntimeNormalizationManifest>("{}"), defaults);
  EXPECT_EQ(read_json_document<GenericRuntimeNormalizationManifest>("[]"), defaults);
  EXPECT_EQ(defaults.color_factor, 1.0);
  EXPECT_EQ(defaults.identical_factor, 1.0);
  EXPECT_EQ(defaults.qcd_coupling_power, 0u);

  // A one-element array sets the leading field and leaves the other five at their defaults.
  // Comparing whole records would reveal any of them being changed.
  GenericRuntimeNormalizationManifest only_color;
  only_color.color_factor = 2.0;
  EXPECT_EQ(read_json_document<GenericRuntimeNormalizationManifest>("[2.0]"), only_color);

  // The values are mostly distinct, so a swap of neighbouring positions would show up, except
  // between the fourth and fifth, which are both 2. Integers are accepted for the four factors.
  const auto all = read_both_ways<GenericRuntimeNormalizationManifest>("[3, 0.5, 4, 2, 2, 1]");
  EXPECT_EQ(all.color_factor, 3.0);
  EXPECT_EQ(all.global_coupling_factor, 0.5);
  EXPECT_EQ(all.average_factor, 4.0);
  EXPECT_EQ(all.identical_factor, 2.0);
  EXPECT_EQ(all.qcd_coupling_power, 2u);
  EXPECT_EQ(all.electroweak_coupling_power, 1u);
  // Named keys can set fields in the middle and skip those before them, which an array cannot do.
  const auto factors = read_json_document<GenericRuntimeNormalizationManifest>(R"({"average_factor": 2, "identical_factor": 3})");
  EXPECT_EQ(factors.average_factor, 2.0);
  EXPECT_EQ(factors.identical_factor, 3.0);
  EXPECT_EQ(factors.global_coupling_factor, 1.0);
  // No sign or size check: a negative factor reads.
  EXPECT_EQ(read_json_document<GenericRuntimeNormalizationManifest>(R"({"average_factor": -0.0})").average_factor, 0.0);

  // The seventh element in column 20 is one more than the record has. Integers convert to factors,
  // but the reverse does not hold: a power of 1.5 is refused, as is a negative one.
  const Case cases[] = {
      {R"([1, 1, 1, 1, 0, 0, 0])", "trailing characters at line 1 column 20"},
      {R"({"qcd_coupling_power": 1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 24"},
      {R"({"qcd_coupling_power": -1})", "invalid value: integer `-1`, expected usize at line 1 column 24"},
      {R"({"color_factor": null})", "invalid type: null, expected f64 at line 1 column 18"},
      {R"({"color_factor": "1"})", "invalid type: string \"1\", expected f64 at line 1 column 18"},
      {R"({"colour_factor": 1})",
       "unknown field `colour_factor`, expected one of `color_factor`, `global_coupling_factor`, `average_factor`, "
       "`identical_factor`, `qcd_coupling_power`, `electroweak_coupling_power` at line 1 column 2"},
      {R"({"average_factor": 1, "average_factor": 1})", "duplicate field `average_factor` at line 1 column 23"},
      {R"(4)", "invalid type: integer `4`, expected struct GenericRuntimeNormalizationManifest at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalNormalization>(c.text), c.message) << c.text;
}

// A gauge is written as a plain name or as an object whose only key is that name and whose value
// is null. White space around the tokens makes no difference.
TEST(Manifest3RuntimeModel, GaugeValues) {
  using OptionalGauge = std::optional<Gauge>;
  EXPECT_EQ(read_json_document<OptionalGauge>(R"("feynman")"), Gauge::Feynman);
  EXPECT_EQ(read_json_document<OptionalGauge>(R"({"feynman": null})"), Gauge::Feynman);
  EXPECT_EQ(read_json_document<OptionalGauge>(R"("model-supplied")"), Gauge::ModelSupplied);
  EXPECT_EQ(read_json_document<OptionalGauge>(R"( {"de-donder" : null} )"), Gauge::DeDonder);
  EXPECT_FALSE(read_json_document<OptionalGauge>("null").has_value());

  // Calls the field-level function directly on a reader placed inside an array. It must consume
  // exactly one value each time, or the step to the next element would fail.
  JsonTextReader reader(R"(["fierz-pauli", null])");
  reader.begin_array();
  // The argument is true only for the first element, which has no comma before it. The second call
  // passes false.
  ASSERT_TRUE(reader.next_element(true));
  EXPECT_EQ(deserialize_optional_gauge(reader), Gauge::FierzPauli);
  ASSERT_TRUE(reader.next_element(false));
  EXPECT_FALSE(deserialize_optional_gauge(reader).has_value());

  // The object form closes after one entry, so with two keys the error is at the comma in column
  // 17. The text nil starts like null and fails at its second letter, not at the first.
  const Case cases[] = {
      {R"("Feynman")",
       "unknown variant `Feynman`, expected one of `feynman`, `unitary`, `de-donder`, `fierz-pauli`, "
       "`model-supplied` at line 1 column 1"},
      {R"({"unitary": 1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"({"unitary": null, "feynman": null})", "expected value at line 1 column 17"},
      {R"({})", "expected value at line 1 column 2"},
      {R"(0)", "expected value at line 1 column 1"},
      {R"(nil)", "expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_result<OptionalGauge>(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace trindle
