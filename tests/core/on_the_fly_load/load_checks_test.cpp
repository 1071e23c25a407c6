// The structural checks of an on-the-fly manifest's runtime container and runtime metadata, and the
// census check: one table of mutations of a valid manifest, each with the outcome it must have.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/on_the_fly/load/load_checks.hpp"
#include "recurrence/on_the_fly/execution_manifest.hpp"
#include "support/outcome.hpp"

namespace trindle {
namespace {

using test::artifact;
using test::compatibility;
using test::integrity;
using test::ok;
using test::security;

// Leaving out the last two arguments gives a real parameter, while a complex one takes two calls,
// one with component "real" and one with "imag". The two optional fields belong together, since a
// runtime name without a component is refused.
RecurrenceRuntimeParameter parameter(std::string name, std::uint32_t index, double value,
                                     std::optional<std::string> runtime_name = std::nullopt,
                                     std::optional<std::string> component = std::nullopt) {
  return {std::move(name), "coupling", index, value, std::move(runtime_name), std::move(component)};
}

// Four gluon legs, two initial; the complex parameter "a" (prepared 0) and the real "b" (no prepared
// parameter); no masses; normalization 1; the identity of a four-source seed.
OnTheFlyExecutionManifest valid_manifest() {
  OnTheFlyExecutionManifest m;
  m.color_accuracy = "lc";
  m.external_pdg_order = {21, 21, 21, 21};
  m.runtime_container = {"velmorra-on-the-fly-runtime-container", 1, "kolvex-v1", "on-the-fly-runtime.kolvex",
                         "on-the-fly/process-seed-v1.bin"};
  OnTheFlyRuntimeMetadata& r = m.runtime_metadata;
  // Two prepared slots exist, but the projection refers to slot 0 alone. Slot 1 shows that an
  // infinite value is refused even where no row uses it, and id 2 is the first one outside the
  // domain.
  r.prepared_parameter_defaults = {{0.1, 0.2}, {0.0, 0.0}};
  // Rows run in strict name and component order, with each name starting at component zero: a/0,
  // a/1, b/0. Both rows of "a" share template parameter 0 and prepared slot 0, which makes them
  // one complex value; "b" has no slot, so its default has nothing prepared to match.
  r.parameter_projection = {{0, "a", 0, 0, 0}, {1, "a", 0, 0, 1}, {2, "b", 1, std::nullopt, 0}};
  // The defaults of "a" repeat prepared slot 0 exactly, 0.1 for the real part and 0.2 for the
  // imaginary part, because the check compares them without tolerance. The names are the runtime
  // name with ".real" or ".imag" added; "a.re" is refused.
  r.runtime_parameters = {parameter("a.real", 0, 0.1, "a", "real"), parameter("a.imag", 1, 0.2, "a", "imag"),
                          parameter("b", 2, 7.0)};
  // Labels count from 1 while indices count from 0, so the legs read (0, 1), (1, 2), (2, 3), (3,
  // 4). Initial legs come first: a final leg ahead of an initial one is refused.
  for (std::uint32_t i = 0; i < 4; ++i) r.external_legs.push_back({i, i + 1, 21, 21, i < 2});
  // The accuracy is stored here a second time, besides the manifest's own field. No coupling power
  // is set, which is accepted; setting the QCD one alone is refused.
  r.normalization = {"lc", 1.0, 1.0, 1.0, 1.0, std::nullopt, std::nullopt, true, "minimal"};
  OnTheFlyProcessSeedIdentityV1& identity = r.process_seed_identity;
  identity.abi = std::string(kOnTheFlyProcessSeedIdentityAbi);
  for (std::string* digest : {&identity.process_digest, &identity.compiled_model_digest,
                              &identity.recurrence_template_catalog_digest, &identity.prepared_kernel_pack_digest,
                              &identity.recurrence_direct_template_catalog_digest, &identity.semantic_digest}) {
    *digest = std::string(64, 'a');
  }
  // A dense permutation names 0 to 3 once each. The identity is just one such order: [2, 0, 1, 3]
  // passes too, while [1, 1, 0, 3] repeats 1 and lacks 2.
  identity.external_permutation = {0, 1, 2, 3};
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Index, label and initial flag repeat those of the external leg at the same position, and the
    // two states stand in a fixed order, -1 before 1. A different label or swapped states make the
    // source disagree with its leg.
    identity.external_sources.push_back({i, i + 1, i < 2, {{0, -1, std::nullopt}, {1, 1, std::nullopt}}});
  }
  return m;
}

// A consistent expanded "full" companion: two structural owners, each its own group and destination,
// every group of component 0.
RecurrenceColorContractionReference full_companion() {
  RecurrenceColorContractionReference c;
  c.abi = "velmorra-recurrence-color-contraction-v3";
  c.path = "on-the-fly-color.bin";
  c.size_bytes = 64;
  c.sha256 = std::string(64, 'c');
  c.semantic_digest = c.sha256;
  c.color_accuracy = "full";
  c.storage = "expanded";
  c.includes_color_factor = true;
  c.group_count = c.sector_count = c.active_sector_count = c.destination_count = 2;
  // Optional: leaving it unset is accepted, but a set value may not exceed the destination count,
  // so 3 against 2 is refused.
  c.materialized_destination_count = 2;
  c.component_count = 1;
  c.entry_count = c.logical_entry_count = 4;
  return c;
}

// The accuracy lives in two places. Setting both keeps them equal, so a case that switches to nlc
// or full reports the companion rule it targets and not a disagreement between the two fields.
void set_accuracy(OnTheFlyExecutionManifest& m, const std::string& accuracy) {
  m.color_accuracy = accuracy;
  m.runtime_metadata.normalization.color_accuracy = accuracy;
}

// The container is checked first and the first exception ends the run, so an edit that broke both
// parts would show the container's outcome alone. The result is ok when neither call throws.
test::Outcome checked(const OnTheFlyExecutionManifest& m) {
  return test::outcome_of([&] {
    validate_on_the_fly_runtime_container(m.runtime_container);
    validate_on_the_fly_runtime_metadata(m.runtime_metadata, m.external_pdg_order, m.color_accuracy);
  });
}

// Takes a fresh valid manifest for each row, applies its edit and compares kind and message. The
// unedited row comes first: if it failed, the refusals below would prove nothing about their
// edits.
TEST(OnTheFlyLoadChecks, RefuseEachBrokenRuleWithItsKind) {
  using Edit = std::function<void(OnTheFlyExecutionManifest&)>;
  // The explicit reference return types matter: plain auto would return copies of the vectors, and
  // the edits would then change temporaries and leave the manifest valid.
  const auto projection = [](OnTheFlyExecutionManifest& m) -> auto& { return m.runtime_metadata.parameter_projection; };
  const auto parameters = [](OnTheFlyExecutionManifest& m) -> auto& { return m.runtime_metadata.runtime_parameters; };
  const auto legs = [](OnTheFlyExecutionManifest& m) -> auto& { return m.runtime_metadata.external_legs; };
  const auto masses = [](OnTheFlyExecutionManifest& m) -> auto& { return m.runtime_metadata.particle_masses; };
  const auto identity = [](OnTheFlyExecutionManifest& m) -> auto& {
    return m.runtime_metadata.process_seed_identity;
  };
  // Under "full" with the companion as edited.
  const auto full = [](std::function<void(RecurrenceColorContractionReference&)> edit) {
    // The inner lambda holds its own copy of the edit, since it is stored in the table and runs
    // after this function's parameter is gone; a captured reference would dangle.
    return [edit](OnTheFlyExecutionManifest& m) {
      set_accuracy(m, "full");
      m.runtime_metadata.color_contraction = full_companion();
      edit(*m.runtime_metadata.color_contraction);
    };
  };
  const test::Outcome inconsistent = integrity("on-the-fly color-contraction summary is inconsistent");
  const double infinity = std::numeric_limits<double>::infinity();
  // The spacing of doubles near 0.1 is about 1.39e-17, and 1e-17 is more than half of it, so the
  // sum rounds up to the next double. That is the smallest upward change possible and shows that
  // defaults are compared exactly.
  const double above = 0.1 + 1e-17;
  // Ensures that the sum did not round back to 0.1, in which case the row using it would test an
  // unchanged manifest.
  ASSERT_NE(above, 0.1);
  const struct {
    std::string name;
    // Edits that expect ok mark where a rule stops: masses keyed -11 then 11 are in order because
    // the keys compare as signed numbers, whereas 11 then -11 is refused.
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"as built", [](auto&) {}, ok()},
      {"container schema 2", [](auto& m) { m.runtime_container.schema_version = 2; },
       compatibility("unsupported on-the-fly runtime-container contract")},
      {"container path runtime.kolvex", [](auto& m) { m.runtime_container.path = "runtime.kolvex"; },
       security("on-the-fly runtime container or seed path is not canonical")},
      {"no parameters", [&](auto& m) { parameters(m).clear(), projection(m).clear(); }, ok()},
      {"three parameters on two rows", [&](auto& m) { projection(m).pop_back(); },
       integrity("on-the-fly runtime parameters do not cover the parameter projection")},
      {"rows a/0 a/0", [&](auto& m) { projection(m)[1].component = 0; },
       artifact("on-the-fly parameter projection is not in strict name/component order")},
      {"first row a/1", [&](auto& m) { projection(m)[0].component = 1; },
       artifact("on-the-fly parameter projection must begin at component zero")},
      {"b begins at component 1", [&](auto& m) { projection(m)[2].component = 1; },
       artifact("on-the-fly parameter projection must begin at component zero")},
      {"a/1 of another template parameter", [&](auto& m) { projection(m)[1].parameter_template_id = 1; },
       integrity("on-the-fly complex parameter projection rows are inconsistent")},
      {"prepared id past the defaults", [&](auto& m) { projection(m)[2].prepared_parameter_id = 2; },
       integrity("on-the-fly parameter projection is outside its prepared-parameter domain")},
      {"name a.re", [&](auto& m) { parameters(m)[0].name = "a.re"; },
       integrity("on-the-fly complex runtime parameter disagrees with its projection")},
      {"runtime name without component", [&](auto& m) { parameters(m)[0].complex_component.reset(); },
       artifact("on-the-fly runtime_name and complex_component must appear together")},
      {"real parameter of another name", [&](auto& m) { parameters(m)[2].name = "c"; },
       integrity("on-the-fly real runtime parameter disagrees with its projection")},
      {"prepared default 0.1 + 1e-17",
       [&](auto& m) { m.runtime_metadata.prepared_parameter_defaults[0][0] = above; },
       integrity("on-the-fly runtime parameter default disagrees with its prepared default")},
      {"NaN default", [&](auto& m) { parameters(m)[0].default_value = std::nan(""); },
       integrity("on-the-fly runtime parameter identity/default is invalid")},
      {"infinite prepared default",
       [&](auto& m) { m.runtime_metadata.prepared_parameter_defaults[1][1] = infinity; },
       artifact("on-the-fly prepared-parameter defaults must be finite complex-f64 values")},
      {"labels 1, 2, 2, 4", [&](auto& m) { legs(m)[2].public_label = 2; },
       integrity("on-the-fly external-leg order or identity is not canonical")},
      {"final before initial", [&](auto& m) { legs(m)[0].is_initial = false; },
       integrity("on-the-fly external-leg order or identity is not canonical")},
      {"three legs", [&](auto& m) { legs(m).pop_back(); },
       integrity("on-the-fly external legs do not match the execution PDG order")},
      {"masses -11, 11", [&](auto& m) { masses(m) = {{-11, 0.0}, {11, 0.0}}; }, ok()},
      {"masses 11, -11", [&](auto& m) { masses(m) = {{11, 0.0}, {-11, 0.0}}; },
       artifact("on-the-fly particle masses are not strictly ordered finite nonnegative values")},
      {"mass -0.5", [&](auto& m) { masses(m) = {{6, -0.5}}; },
       artifact("on-the-fly particle masses are not strictly ordered finite nonnegative values")},
      {"infinite mass", [&](auto& m) { masses(m) = {{6, infinity}}; },
       artifact("on-the-fly particle masses are not strictly ordered finite nonnegative values")},
      {"identical factor 0", [](auto& m) { m.runtime_metadata.normalization.identical_factor = 0; },
       integrity("on-the-fly normalization metadata is invalid")},
      {"one coupling power", [](auto& m) { m.runtime_metadata.normalization.qcd_coupling_power = 2; },
       integrity("on-the-fly normalization metadata is invalid")},
      {"lc with a companion", [](auto& m) { m.runtime_metadata.color_contraction = full_companion(); },
       integrity("LC on-the-fly execution must not carry a color-contraction companion")},
      {"nlc without a companion", [](auto& m) { set_accuracy(m, "nlc"); },
       integrity("NLC/full on-the-fly execution requires a color-contraction companion")},
      {"NLC", [](auto& m) { set_accuracy(m, "NLC"); }, compatibility("unsupported on-the-fly color accuracy")},
      {"full with its companion",
       [](auto& m) {
         // Both steps are needed: full without a companion is refused, and so is a companion under
         // lc. This row is the accepted base for the broken companions that follow.
         set_accuracy(m, "full");
         m.runtime_metadata.color_contraction = full_companion();
       },
       ok()},
      {"companion sha256 other than its semantic digest",
       [](auto& m) {
         set_accuracy(m, "full");
         m.runtime_metadata.color_contraction = full_companion();
         m.runtime_metadata.color_contraction->sha256 = std::string(64, 'd');
       },
       integrity("on-the-fly color-contraction summary is inconsistent")},
      {"companion without materialized destinations", full([](auto& c) { c.materialized_destination_count.reset(); }),
       ok()},
      {"companion of two components", full([](auto& c) { c.component_count = 2; }), inconsistent},
      {"companion of one destination for two groups", full([](auto& c) { c.destination_count = 1; }), inconsistent},
      {"companion materializing three destinations", full([](auto& c) { c.materialized_destination_count = 3; }),
       inconsistent},
      {"companion of no group",
       full([](auto& c) {
         c.group_count = c.destination_count = c.active_sector_count = 0;
         // Unset because a materialized count of 2 would exceed the zero destinations and be
         // refused for that reason, hiding the rule on empty companions.
         c.materialized_destination_count.reset();
       }),
       inconsistent},
      {"convolution kernels without a factorization",
       [](auto& m) {
         set_accuracy(m, "full");
         m.runtime_metadata.color_contraction = full_companion();
         m.runtime_metadata.color_contraction->storage = "convolution-kernels";
       },
       integrity("on-the-fly convolution-kernel storage requires symmetric-group Fourier factorization")},
      {"companion under another path",
       [](auto& m) {
         set_accuracy(m, "full");
         m.runtime_metadata.color_contraction = full_companion();
         m.runtime_metadata.color_contraction->path = "color.bin";
       },
       compatibility("unsupported on-the-fly color-contraction payload contract")},
      {"identity ABI", [&](auto& m) { identity(m).abi = "v0"; },
       compatibility("unsupported on-the-fly process-seed identity ABI; regenerate the artifact")},
      {"upper-case digest", [&](auto& m) { identity(m).semantic_digest = std::string(64, 'A'); },
       integrity("on-the-fly process-seed identity contains an invalid SHA-256")},
      {"permutation [1, 1, 0, 3]", [&](auto& m) { identity(m).external_permutation = {1, 1, 0, 3}; },
       integrity("on-the-fly process-seed identity permutation is not dense")},
      {"permutation [2, 0, 1, 3]", [&](auto& m) { identity(m).external_permutation = {2, 0, 1, 3}; }, ok()},
      {"three sources", [&](auto& m) { identity(m).external_sources.pop_back(); },
       integrity("on-the-fly process-seed identity has the wrong external domain")},
      {"source states out of order",
       [&](auto& m) { std::swap(identity(m).external_sources[3].states[0], identity(m).external_sources[3].states[1]); },
       integrity("on-the-fly process-seed source identity disagrees with external legs")},
      {"source of another label", [&](auto& m) { identity(m).external_sources[1].public_label = 7; },
       integrity("on-the-fly process-seed source identity disagrees with external legs")},
  };
  for (const auto& c : cases) {
    OnTheFlyExecutionManifest m = valid_manifest();
    c.edit(m);
    EXPECT_EQ(checked(m), c.expected) << c.name;
  }
}

// The first two arguments are compared with the last two, and a difference in either position is
// enough: 2 against 1 in the second, 32 against 64 in the first. Both report the same integrity
// error.
TEST(OnTheFlyLoadChecks, CensusMustStateTheSeedsCounts) {
  EXPECT_EQ(test::outcome_of([] { check_selector_census(64, 1, 64, 1); }), ok());
  EXPECT_EQ(test::outcome_of([] { check_selector_census(64, 2, 64, 1); }),
            integrity("on-the-fly selector census disagrees with the authenticated compact seed"));
  EXPECT_EQ(test::outcome_of([] { check_selector_census(32, 1, 64, 1); }),
            integrity("on-the-fly selector census disagrees with the authenticated compact seed"));
}

}  // namespace
}  // namespace trindle
