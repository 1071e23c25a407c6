// The load-time parameter state, selector options and colour workspace of an on-the-fly process,
// and the source domains of its seed over the authenticated templates.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "engine/on_the_fly/load/on_the_fly_runtime_load.hpp"
#include "engine/on_the_fly/load/parameter_binding.hpp"
#include "engine/recurrence/load/source_domains.hpp"
#include "recurrence/on_the_fly/binary_templates.hpp"
#include "recurrence/on_the_fly/seed_source_domains.hpp"
#include "support/on_the_fly_tables_fixture.hpp"
#include "support/outcome.hpp"
#include "support/template_builder.hpp"

namespace trindle {
namespace {

// Checks what binding keeps from a manifest, how it derives the normalization, and which source
// seeds and transitions are refused at load. The parameter tests start from the manifest built
// here, whose third projection row names no prepared parameter, and edit their copy step by step,
// so later checks run with the earlier edits still in place. The seed tests share one fixture: a
// seed's states are filed by source template and dispatch key, and a seed that does not fit the
// templates is refused. Refusals are compared as whole outcomes, message included, so rewording an
// error breaks these tests.
OnTheFlyExecutionManifest parameter_manifest() {
  OnTheFlyExecutionManifest m;
  OnTheFlyRuntimeMetadata& r = m.runtime_metadata;
  r.prepared_parameter_defaults = {{0.5, 0.25}, {3.0, 0.0}};
  r.runtime_parameters = {{"a.real", "coupling", 0, 0.5, "a", "real"},
                          {"a.imag", "coupling", 1, 0.25, "a", "imag"},
                          {"b", "mass", 2, 7.0, std::nullopt, std::nullopt}};
  r.parameter_projection = {{0, "a", 0, 0, 0}, {1, "a", 0, 0, 1}, {2, "b", 1, std::nullopt, 0}};
  r.particle_masses = {{-6, 172.5}, {6, 172.5}};
  r.normalization = {"nlc", 9.0, 4.0, 2.0, 2.0, std::nullopt, std::nullopt, true, "minimal"};
  return m;
}

TEST(OnTheFlyParameterBinding, RecordsPreparedProjectionsOnly) {
  OnTheFlyExecutionManifest m = parameter_manifest();
  // A row without a prepared parameter is never range-checked.
  m.runtime_metadata.parameter_projection[2].component = 300;
  const OnTheFlyParameterState state = bind_on_the_fly_runtime_parameters(m);
  // Each entry is runtime index, prepared parameter and component, so the real and imaginary parts
  // of "a" share prepared parameter 0 as components 0 and 1. The row for "b" has no prepared
  // parameter and leaves no entry.
  EXPECT_EQ(state.projections, (std::vector<RecurrenceProjectionEntry>{{0, 0, 0}, {1, 0, 1}}));
  EXPECT_EQ(state.prepared_defaults, m.runtime_metadata.prepared_parameter_defaults);
  EXPECT_EQ(state.particle_masses, (std::map<std::int32_t, double>{{-6, 172.5}, {6, 172.5}}));
  // Three runtime parameters give two names, so this list must not be indexed by runtime
  // parameter.
  EXPECT_EQ(state.names.size(), 2u);

  // 256 is the first value that does not fit in eight bits. Row 2 still holds 300, but the bind
  // above accepted that, so the refusal comes from row 1.
  m.runtime_metadata.parameter_projection[1].component = 256;
  EXPECT_EQ(test::outcome_of([&] { bind_on_the_fly_runtime_parameters(m); }),
            test::artifact("on-the-fly parameter component exceeds u8"));
}

TEST(OnTheFlyParameterBinding, NormalizationTakesTheColourFactorUnlessTheCompanionIncludesIt) {
  OnTheFlyExecutionManifest m = parameter_manifest();
  // The colour factor 9 multiplies the numerator: 2 * 9 / (2 * 4) = 2.25. Once the contraction
  // says it already includes that factor, the 9 drops out and 2 / 8 = 0.25 remains, which keeps
  // colour from being counted twice.
  EXPECT_EQ(bind_on_the_fly_runtime_parameters(m).normalization, 2.0 * 9.0 / (2.0 * 4.0));
  m.runtime_metadata.color_contraction.emplace().includes_color_factor = true;
  EXPECT_EQ(bind_on_the_fly_runtime_parameters(m).normalization, 2.0 / (2.0 * 4.0));
  // A contraction that is present but does not include the factor gives the same 2.25 as having no
  // contraction, so the flag decides and not the presence of the companion.
  m.runtime_metadata.color_contraction->includes_color_factor = false;
  EXPECT_EQ(bind_on_the_fly_runtime_parameters(m).normalization, 2.0 * 9.0 / (2.0 * 4.0));

  // The largest double times 9 / 8 overflows to infinity, so the result is refused instead of
  // being stored in the state.
  m.runtime_metadata.normalization.global_coupling_factor = std::numeric_limits<double>::max();
  EXPECT_EQ(test::outcome_of([&] { bind_on_the_fly_runtime_parameters(m); }),
            test::integrity("on-the-fly runtime normalization is not finite"));
  // The overflowing factor is still set, yet the outcome is the compatibility refusal, so the
  // coupling check has to come before the finiteness check.
  m.runtime_metadata.normalization.couplings_in_stage_evaluators = false;
  EXPECT_EQ(test::outcome_of([&] { bind_on_the_fly_runtime_parameters(m); }),
            test::compatibility("on-the-fly execution requires local vertex couplings in prepared kernel calls"));
}

TEST(OnTheFlyParameterBinding, SelectorOptionsCopyThePolicyAndClearTheCoverageFlag) {
  OnTheFlySelectorPolicy policy;
  // The word is deliberately not in ascending order, so a copy that sorted it or replaced it with
  // a default would fail the comparison.
  policy.reference_color_word = std::vector<std::uint32_t>{1, 3, 2};
  policy.trace_reflections_folded = true;
  const OnTheFlySelectorSettings settings = selector_domain_options(policy);
  EXPECT_EQ(settings.reference_color_word, policy.reference_color_word);
  EXPECT_TRUE(settings.trace_reflections_folded);
  EXPECT_FALSE(settings.color_coverage_incomplete);
  // An absent reference word stays absent: neither the options nor the colour workspace makes up
  // an identity ordering for it.
  EXPECT_FALSE(selector_domain_options({}).reference_color_word.has_value());
  EXPECT_FALSE(build_symmetric_group_color_workspace(std::nullopt).has_value());
}

const test::OnTheFlyTablesFixture& model() {
  // Built on the first call and then shared by the seed tests, which is why it is handed out as
  // const. Tests that need a changed seed edit their own copy.
  static const test::OnTheFlyTablesFixture fixture;
  return fixture;
}

TEST(OnTheFlySourceSeedTemplates, FilesEachSeedStateUnderItsSourceTemplate) {
  const OnTheFlyProcessSeed seed = model().quark_antiquark_gluons_seed();
  const SourceDispatchCatalog domains = check_on_the_fly_source_seed_templates(seed, model().view());
  // The catalog has one domain per source record and is indexed by template id below. This has to
  // be an ASSERT, since a wrong size would make that indexing meaningless.
  ASSERT_EQ(domains.size(), model().view().source_records.size());
  std::size_t keys = 0;
  for (const SourceAnchor& anchor : seed.source_anchors) {
    for (const SourceState& state : anchor.states) {
      const std::vector<DirectSourceStateRecord>& domain = domains[state.source_template_id];
      // States that repeat a dispatch key under one template collapse into one record, so each
      // domain visited holds a single entry however many legs use it. The ASSERT also guards the
      // domain[0] reads that follow.
      ASSERT_EQ(domain.size(), 1u);
      EXPECT_EQ(domain[0].key, DirectSourceStateKey::spin_state(state.spin_state));
      EXPECT_EQ(domain[0].descriptor.helicity, state.source_helicity);
      EXPECT_EQ(domain[0].descriptor.wavefunction_kind, static_cast<std::uint8_t>(state.wavefunction_family));
      EXPECT_EQ(domain[0].descriptor.mass_tag, 0u);
      ++keys;
    }
  }
  // Proves the loops visited all eight states; with an empty seed the checks inside them would
  // pass without running.
  EXPECT_EQ(keys, 8u);
  EXPECT_TRUE(domains[0].empty());  // the tensor's source is no external leg
}

TEST(OnTheFlySourceSeedTemplates, RefusesASeedOfOtherTemplatesOrOutsideTheirDomains) {
  using Edit = std::function<void(OnTheFlyProcessSeed&)>;
  const test::Outcome outside =
      test::integrity("on-the-fly source or mass-parameter slot is outside its authenticated template domain");
  // Ids and slots count from zero, so the counts themselves are the first values out of range, and
  // parameters - 1 is the last valid slot. The cases below use both sides of that limit.
  const std::uint32_t sources = static_cast<std::uint32_t>(model().view().source_records.size());
  const std::uint32_t parameters = model().view().prepared_parameter_value_count;
  const struct {
    std::string name;
    Edit edit;
    test::Outcome expected;
  } cases[] = {
      {"as built", [](auto&) {}, test::ok()},
      {"another compiled model", [](auto& s) { s.compiled_model_digest[31] ^= 1; },
       test::integrity("on-the-fly source seed does not belong to the authenticated recurrence templates")},
      {"another prepared pack", [](auto& s) { s.prepared_kernel_pack_digest[0] ^= 1; },
       test::integrity("on-the-fly source seed does not belong to the authenticated recurrence templates")},
      {"source template past the templates",
       [&](auto& s) { s.source_anchors[2].states[0].source_template_id = sources; }, outside},
      {"mass slot past the parameters",
       [&](auto& s) { s.source_anchors[0].states[1].prepared_mass_parameter_slot = parameters; }, outside},
      {"one state with a mass slot and its twins without",
       [&](auto& s) { s.source_anchors[0].states[1].prepared_mass_parameter_slot = parameters - 1; },
       test::integrity("recurrence source domain maps one dispatch key to different SourceIR semantics")},
      {"every state of a template with the last mass slot",
       [&](auto& s) {
         // The same slot on states[1] of every anchor passes, while the previous case set it on
         // anchor 0 alone and was refused. States sharing a dispatch key must agree on their mass
         // slot, whichever valid slot it is.
         for (SourceAnchor& anchor : s.source_anchors) anchor.states[1].prepared_mass_parameter_slot = parameters - 1;
       },
       test::ok()},
      {"current-state template past the templates",
       [&](auto& s) {
         // The record count is again the first id past the end, this time for the current-state
         // templates; it is refused with the same message as a bad source template or mass slot.
         s.source_anchors[1].states[0].current_state_template_id =
             static_cast<std::uint32_t>(model().view().current_state_records.size());
       },
       outside},
      // The fill writes a wavefunction as wide as the state's family into a current as wide as its
      // current-state template: sixteen components into a gluon's four, or one.
      {"gluon states filled as spin-2 tensors",
       [](auto& s) {
         // Changed on every anchor, so that states sharing a dispatch key still agree with each
         // other and the refusal comes from the width mismatch, not from conflicting twins.
         for (SourceAnchor& anchor : s.source_anchors) anchor.states[0].wavefunction_family = SourceWavefunctionFamily::Spin2;
       },
       test::integrity("on-the-fly recurrence: source family, statistics, and component dimension disagree")},
      {"gluon states filled as scalars",
       [](auto& s) {
         for (SourceAnchor& anchor : s.source_anchors) anchor.states[1].wavefunction_family = SourceWavefunctionFamily::Scalar;
       },
       test::integrity("on-the-fly recurrence: source family, statistics, and component dimension disagree")},
  };
  for (const auto& c : cases) {
    // A fresh seed for each case keeps one edit from leaking into the next. The "as built" case
    // shows that the unedited seed passes, so each refusal is due to its edit.
    OnTheFlyProcessSeed seed = model().gluon_seed(4);
    c.edit(seed);
    EXPECT_EQ(test::outcome_of([&] { check_on_the_fly_source_seed_templates(seed, model().view()); }), c.expected)
        << c.name;
  }
}

// Template validation accepts interactions of any arity; the loader refuses, naming the template,
// what on-the-fly tables cannot join: a transition of three inputs.
TEST(OnTheFlyBinaryTemplates, RefusesAThreeInputTransitionAtLoad) {
  test::TemplateRecordSet model = test::colour_ordered_model_template({.resolved_spins = true});
  // The untouched model has to pass first; otherwise the refusal below could come from something
  // other than the edit.
  EXPECT_EQ(test::outcome_of([&] { check_binary_on_the_fly_templates(model.view()); }), test::ok());
  TemplateTransitionRecord& transition = model.transitions[0];
  transition.input_state_sequence_id = test::append_u32_sequence(model, {1, 1, 1});  // three gluons
  // Taken from the model's own string table, so the expected message follows the template's name
  // if the builder changes it.
  const std::string name(model.strings[transition.template_string_id]);
  EXPECT_EQ(test::outcome_of([&] { check_binary_on_the_fly_templates(model.view()); }),
            test::integrity("on-the-fly recurrence transition template \"" + name + "\" is not binary"));
}

}  // namespace
}  // namespace trindle
