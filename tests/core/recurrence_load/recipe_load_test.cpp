// The process-ready route of the recurrence loaders, on generated artifacts made ready for the
// bootstrap fast path: the recipe of the artifact's bootstrap image, edited case by case, loaded
// against the artifact the fast path verified.
#include "engine/recurrence/load/recipe_load.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/recurrence/load/recurrence_bootstrap.hpp"
#include "records/process_physics.hpp"
#include "loading/bootstrapped_recurrence_artifact.hpp"
#include "loading/fake_bootstrap_decoder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

namespace trindle {
namespace {

using test::Outcome;
using RecipeEdit = std::function<void(RecurrenceProcessReadyRecipe&)>;

// A bootstrapped artifact whose recipe loads, edited, through the process-ready route.
class RecipeRouteFixture {
 public:
  explicit RecipeRouteFixture(test::RecurrenceArtifactSpec spec)
      : artifact_(test::write_bootstrapped_recurrence_artifact(dir_.path(), std::move(spec))), decoder_(artifact_.image) {}

  // Runs the fast path afresh and edits a copy of the recipe, so the files stay as written and an
  // edit reaches nothing but the recipe load.
  Outcome load(const RecipeEdit& edit) const {
    std::optional<VerifiedRecurrenceBootstrap> verified =
        try_recurrence_bootstrap(dir_.path(), artifact_.generated.process_key, decoder_);
    EXPECT_TRUE(verified.has_value());
    // The expectation above records a failure without leaving the function, since gtest's ASSERT
    // macros need a void return type. This return keeps the empty optional from being
    // dereferenced.
    if (!verified) return {};
    RecurrenceProcessReadyRecipe recipe = verified->image.recipe;
    // An empty edit stands for the recipe as built; calling an empty std::function would throw.
    if (edit) edit(recipe);
    const std::filesystem::path directory = verified->artifact.root / "processes" / artifact_.generated.process_key;
    // Only the recipe load is measured, so nothing the fast path does can be taken for the case's
    // outcome.
    return test::outcome_of([&] {
      load_recurrence_from_recipe(verified->artifact, directory, recipe, verified->image.physics,
                                  verified->image.evaluator_payload_container);
    });
  }

 private:
  // The order matters, because members are initialised as declared: the artifact is written into
  // the directory, and the decoder is made from the artifact's image.
  test::TempDir dir_;
  test::BootstrappedRecurrenceArtifact artifact_;
  test::FakeBootstrapDecoder decoder_;
};

struct RecipeRouteCase {
  // A view, so it must refer to text that outlives the table, as the literals used here do.
  std::string_view name;
  RecipeEdit edit;
  Outcome expected;
};

void expect_recipe_cases(const RecipeRouteFixture& fixture, std::span<const RecipeRouteCase> cases) {
  for (const RecipeRouteCase& c : cases) EXPECT_EQ(fixture.load(c.edit), c.expected) << c.name;
}

Outcome not_canonical(std::string_view label) {
  return test::integrity("process-ready recurrence " + std::string(label) + " entries are not canonical");
}

// Shared by the broken normalization fields, so on failure the case name is what tells them apart.
const Outcome kNormalizationInconsistent = test::integrity("process-ready recurrence normalization is inconsistent");

TEST(RecipeLoad, LeadingColourRecipe) {
  // External roles are 1 for an initial leg and 0 for a final one, and must match the physics in
  // value and number. Capabilities are compared in order, so swapping two correct entries is
  // refused too.
  const RecipeRouteFixture fixture({});  // four gluons, topology replay, "lc"
  using Mass = RecurrenceParticleMass;
  using MassName = RecurrenceReadyMassName;
  // NaN fails every ordered comparison, so a rule written as a plain less-than test would let it
  // through; the cases using it hold the mass and colour-factor rules to refusing it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Mass entries must ascend strictly by signed PDG code: -11 before 11 loads, 11 before -11 does
  // not, and 21 twice is refused even with equal masses. A mass of -0.0 passes, as it compares
  // equal to zero, while -1e-300 is refused without any tolerance. The name "MT" for 6 fails as an
  // absent parameter when alone, but followed by an empty name it fails as not canonical, so the
  // form of the whole list is checked before any lookup.
  const RecipeRouteCase cases[] = {
      {"as built", {}, test::ok()},
      {"capabilities swapped",
       [](auto& r) { std::swap(r.required_runtime_capabilities[0], r.required_runtime_capabilities[1]); },
       test::compatibility("process-ready recurrence must require exactly [\"trindle.recurrence-color.lc.v1\", "
                           "\"trindle.recurrence-direct-arena.complex-f64.v1\"]")},
      {"upper-case accuracy", [](auto& r) { r.color_accuracy = "LC"; },
       test::compatibility("process-ready recurrence has unsupported color accuracy \"LC\"")},
      {"initial leg as final", [](auto& r) { r.external_roles[0] = 0; },
       test::integrity("process-ready recurrence external roles disagree with authenticated physics")},
      {"one role short", [](auto& r) { r.external_roles.pop_back(); },
       test::integrity("process-ready recurrence external roles disagree with authenticated physics")},
      {"mass -0.0", [](auto& r) { r.particle_masses = {Mass{21, -0.0}}; }, test::ok()},
      {"mass 0.0 twice", [](auto& r) { r.particle_masses = {Mass{21, 0.0}, Mass{21, 0.0}}; },
       not_canonical("particle mass")},
      {"PDG -11 then 11", [](auto& r) { r.particle_masses = {Mass{-11, 0.5}, Mass{11, 0.5}}; }, test::ok()},
      {"PDG 11 then -11", [](auto& r) { r.particle_masses = {Mass{11, 0.5}, Mass{-11, 0.5}}; },
       not_canonical("particle mass")},
      {"NaN mass", [=](auto& r) { r.particle_masses = {Mass{21, nan}}; }, not_canonical("particle mass")},
      {"negative mass", [](auto& r) { r.particle_masses = {Mass{21, -1e-300}}; }, not_canonical("particle mass")},
      {"mass name of a runtime parameter", [](auto& r) { r.particle_mass_names = {MassName{21, "G"}}; }, test::ok()},
      {"empty mass name before any lookup",
       [](auto& r) { r.particle_mass_names = {MassName{6, "MT"}, MassName{21, ""}}; }, not_canonical("particle mass name")},
      {"mass names out of order",
       [](auto& r) { r.particle_mass_names = {MassName{21, "G"}, MassName{6, "G"}}; }, not_canonical("particle mass name")},
      {"absent mass parameter", [](auto& r) { r.particle_mass_names = {MassName{6, "MT"}}; },
       test::integrity("process-ready particle mass references an absent runtime parameter")},
      {"normalization of another accuracy", [](auto& r) { r.normalization.color_accuracy = "full"; },
       kNormalizationInconsistent},
      {"zero average factor", [](auto& r) { r.normalization.average_factor = 0.0; }, kNormalizationInconsistent},
      {"infinite identical factor",
       [](auto& r) { r.normalization.identical_factor = std::numeric_limits<double>::infinity(); },
       kNormalizationInconsistent},
      {"NaN colour factor", [=](auto& r) { r.normalization.color_factor = nan; }, kNormalizationInconsistent},
      {"infinite global factor",
       [](auto& r) { r.normalization.global_coupling_factor = -std::numeric_limits<double>::infinity(); },
       kNormalizationInconsistent},
      // Without a derived parameter the prepared kernel pack is never opened.
      {"missing kernel pack", [](auto& r) { r.kernel_pack.manifest_path = "model/absent-kernel-pack.json"; }, test::ok()},
      {"unconfined kernel payload root", [](auto& r) { r.kernel_pack.payload_root = "../model/eager-kernels"; },
       test::security("process-ready recurrence kernel payload root \"../model/eager-kernels\" is not a confined "
                      "relative path")},
      {"one source domain more",
       [](auto& r) { r.source_domains.push_back(r.source_domains.back()); },
       test::integrity("process-ready source-domain count disagrees with the recurrence plan")},
  };
  expect_recipe_cases(fixture, cases);
}

TEST(RecipeLoad, ContractedRecipeWithSymmetricGroupFactorizationAndCompanion) {
  // These settings give the recipe the colour contraction and the companion that the edits below
  // dereference, and add the Fourier and companion entries to the required capabilities.
  test::RecurrenceArtifactSpec spec;
  spec.strategy = test::GluonRecurrenceStrategy::Contracted;
  spec.color_payload = test::GluonColorPayload::SymmetricGroup;
  spec.helicity_selector_companion = true;
  const RecipeRouteFixture fixture(spec);
  // Used alone, this trips the capability rule. Together with the missing provenance it puts two
  // faults in one recipe, and the message that comes back shows which rule runs first.
  const auto reversed = [](RecurrenceProcessReadyRecipe& r) {
    std::reverse(r.required_runtime_capabilities.begin(), r.required_runtime_capabilities.end());
  };
  // The companion digest of 64 letters keeps the length of a hexadecimal SHA-256, so the case is
  // refused for naming another process and not for its form.
  const RecipeRouteCase cases[] = {
      {"as built", {}, test::ok()},
      {"capabilities reversed", reversed,
       test::compatibility("process-ready recurrence must require exactly "
                           "[\"trindle.color-contraction.symmetric-group-fft.v1\", "
                           "\"trindle.recurrence-color.contracted.v1\", "
                           "\"trindle.recurrence-direct-arena.complex-f64.v1\", "
                           "\"trindle.recurrence-helicity-selector-companion.v2\"]")},
      // The provenance rule comes before the capabilities derived from the factorization.
      {"provenance missing",
       [&](auto& r) {
         r.color_contraction->fft_provenance.reset();
         reversed(r);
       },
       test::integrity("recurrence symmetric-group Fourier summary is missing FFT provenance")},
      {"companion of another process",
       [](auto& r) { r.helicity_selector_companion->process_digest = std::string(64, 'a'); },
       test::integrity("process-ready recurrence companion belongs to a different process")},
      {"normalization of another accuracy", [](auto& r) { r.normalization.color_accuracy = "nlc"; },
       kNormalizationInconsistent},
  };
  expect_recipe_cases(fixture, cases);
}

}  // namespace
}  // namespace trindle
